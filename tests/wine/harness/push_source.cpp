/*
 * Streams a prepared list of byte ranges through one output pin and builds the media types that
 * describe such streams. Connecting fixes the type and sizes the buffers from the list. Going
 * active starts a thread that fills, flags and delivers one sample per entry, then sends end of
 * stream; going inactive stops and joins it. The atomics carry the stop request to the thread and
 * its progress back. The type builders share helpers for the picture fields and differ in subtype
 * and format block.
 */
#include "push_source.h"

#include <cstring>
#include <new>

#include "guids.h"

// {6C1D54E2-8B0F-4C3A-9E57-1F2A4B6D8C90}
const CLSID CLSID_LmTestPushSource = {0x6C1D54E2, 0x8B0F, 0x4C3A, {0x9E, 0x57, 0x1F, 0x2A, 0x4B, 0x6D, 0x8C, 0x90}};

PushSourcePin::PushSourcePin(PushSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("Push source output", filter, lock, phr, L"Out"), m_pSource(filter) {}

// Only the three GUIDs are compared. The format block is not, so a type with another picture size
// still passes.
HRESULT PushSourcePin::CheckMediaType(const CMediaType* type) {
    const CMediaType& offered = m_pSource->m_type;
    return (type->majortype == offered.majortype && type->subtype == offered.subtype &&
            type->formattype == offered.formattype)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT PushSourcePin::GetMediaType(int position, CMediaType* type) {
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_pSource->m_type);
}

// Asks for at least 4 buffers, each as large as the longest planned sample. With samples of 1000
// and 200000 bytes and an empty request, it wants 4 buffers of 200000; larger figures in the
// request are kept.
HRESULT PushSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    long largest = 65536;
    for (const PlannedSample& s : m_pSource->m_samples)
        if (static_cast<long>(s.length) > largest)
            largest = static_cast<long>(s.length);
    ALLOCATOR_PROPERTIES wanted = *request;
    wanted.cBuffers = wanted.cBuffers > 4 ? wanted.cBuffers : 4;
    wanted.cbBuffer = wanted.cbBuffer > largest ? wanted.cbBuffer : largest;
    // The memory allocator refuses an alignment of 0.
    if (wanted.cbAlign <= 0)
        wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr))
        return hr;
    // SetProperties can succeed and still grant less than was asked, so the granted size decides.
    return actual.cbBuffer >= wanted.cbBuffer ? S_OK : E_FAIL;
}

// The base class commits the allocator first; the thread needs that to get its first buffer. If it
// fails, no thread starts.
HRESULT PushSourcePin::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (SUCCEEDED(hr))
        m_pSource->StartThread();
    return hr;
}

HRESULT PushSourcePin::Inactive() {
    // Set before the decommit, so the woken thread sees the stop and sends no end of stream. The
    // join must come after the decommit, or it could wait for ever on a thread blocked for a
    // buffer.
    m_pSource->m_stop = true;
    // Decommitting wakes a thread waiting for a buffer.
    HRESULT hr = CBaseOutputPin::Inactive();
    m_pSource->StopThread();
    return hr;
}

PushSource* PushSource::Create(const CMediaType& type, const CLSID& clsid) {
    return new (std::nothrow) PushSource(type, clsid);
}

PushSource::PushSource(const CMediaType& type, const CLSID& clsid)
    : CBaseFilter("Push source", nullptr, &m_lock, clsid), m_type(type), m_pPin(nullptr) {
    HRESULT hr = S_OK;
    m_pPin = new (std::nothrow) PushSourcePin(this, &m_lock, &hr);
}

PushSource::~PushSource() {
    // Push uses m_pPin, so the thread has to end before the pin is deleted.
    StopThread();
    delete m_pPin;
}

CBasePin* PushSource::GetPin(int n) { return n == 0 ? m_pPin : nullptr; }

// No lock guards these two against Push, which walks them while streaming, so call this only while
// the thread is not running.
void PushSource::SetSamples(std::shared_ptr<const std::vector<uint8_t>> bytes, std::vector<PlannedSample> samples) {
    m_bytes = std::move(bytes);
    m_samples = std::move(samples);
}

// Copies the file's bytes, so the MediaFile need not outlive the call. An AVI file is cut into its
// chunks instead of at start codes.
void PushSource::SetSamples(const MediaFile& file) {
    SetSamples(std::make_shared<const std::vector<uint8_t>>(file.bytes),
               file.kind == MediaFile::kAvi ? AviChunks(file) : CutAtStartCodes(file));
}

void PushSource::StartThread() {
    // Assigning to a std::thread that is still joinable ends the process, so any earlier one is
    // joined first. That sets m_stop, which is why it is cleared afterwards. The delivered count
    // is not reset and runs on over restarts.
    StopThread();
    m_stop = false;
    m_finished = false;
    m_thread = std::thread([this] { Push(); });
}

void PushSource::StopThread() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

// Body of the streaming thread. Each start goes through the list from its first entry.
void PushSource::Push() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (const PlannedSample& planned : m_samples) {
        if (m_stop)
            break;
        IMediaSample* sample = nullptr;
        REFERENCE_TIME start = planned.start, stop = planned.stop;
        HRESULT hr = m_pPin->GetDeliveryBuffer(&sample, planned.timed ? &start : nullptr,
                                               planned.timed ? &stop : nullptr, 0);
        if (FAILED(hr) || !sample) {
            m_lastResult = hr;
            break;
        }
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        long length = static_cast<long>(planned.length);
        if (length > sample->GetSize())
            length = sample->GetSize();
        // The copy needs the whole range inside the buffer: offset 100 with length 50 takes at
        // least 150 bytes.
        if (m_bytes && planned.offset + static_cast<uint64_t>(length) <= m_bytes->size())
            memcpy(data, m_bytes->data() + planned.offset, static_cast<size_t>(length));
        sample->SetActualDataLength(length);
        sample->SetSyncPoint(planned.sync ? TRUE : FALSE);
        sample->SetDiscontinuity(planned.discontinuity ? TRUE : FALSE);
        sample->SetPreroll(planned.preroll ? TRUE : FALSE);
        // Null pointers leave the sample without times, which matters because buffers are reused.
        sample->SetTime(planned.timed ? &start : nullptr, planned.timed ? &stop : nullptr);
        hr = m_pPin->Deliver(sample);
        sample->Release();
        // Stored before the test below, so LastResult also shows the result that ended the loop.
        m_lastResult = hr;
        if (hr != S_OK)
            break;
        ++m_delivered;
    }
    // Also reached when a buffer or a delivery ended the loop early; only a stop request holds
    // back end of stream.
    if (!m_stop) {
        m_pPin->DeliverEndOfStream();
        m_finished = true;
    }
    CoUninitialize();
}

namespace {

BITMAPINFOHEADER PictureHeader(const MediaFile& file, DWORD compression, WORD bits) {
    BITMAPINFOHEADER bmi = {};
    bmi.biSize = sizeof bmi;
    bmi.biWidth = static_cast<LONG>(file.width);
    bmi.biHeight = static_cast<LONG>(file.height);
    bmi.biPlanes = 1;
    bmi.biBitCount = bits;
    bmi.biCompression = compression;
    // One and a half bytes a pixel, whatever `bits` says: 352 x 288 gives 152064.
    bmi.biSizeImage = file.width * file.height * 3 / 2;
    return bmi;
}

// Writes only the fields that VIDEOINFOHEADER and VIDEOINFOHEADER2 have at the same offsets.
// Setting bmiHeader here would break the MPEG-2 caller, which passes the second struct cast to the
// first.
void VideoPrefix(const MediaFile& file, VIDEOINFOHEADER* vih) {
    vih->rcSource = RECT{0, 0, static_cast<LONG>(file.width), static_cast<LONG>(file.height)};
    vih->rcTarget = vih->rcSource;
    vih->AvgTimePerFrame = file.frameDuration;
}

CMediaType VideoType(const GUID& subtype, const GUID& format) {
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    type.SetFormatType(&format);
    type.SetTemporalCompression(TRUE);
    type.SetVariableSize();
    return type;
}

} // namespace

CMediaType Mpeg2VideoType(const MediaFile& file) {
    CMediaType type = VideoType(MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video);
    // The sequence header array is the struct's last field and runs past its declared end, so the
    // size is its offset plus the real length, but never less than the struct.
    const ULONG size = FIELD_OFFSET(MPEG2VIDEOINFO, dwSequenceHeader) + static_cast<ULONG>(file.sequenceHeader.size());
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(type.AllocFormatBuffer(size < sizeof(MPEG2VIDEOINFO) ? sizeof(MPEG2VIDEOINFO) : size));
    if (!info)
        return type;
    VideoPrefix(file, reinterpret_cast<VIDEOINFOHEADER*>(&info->hdr));
    info->hdr.bmiHeader = PictureHeader(file, 0, 0);
    info->hdr.dwPictAspectRatioX = 4;
    info->hdr.dwPictAspectRatioY = 3;
    info->cbSequenceHeader = static_cast<DWORD>(file.sequenceHeader.size());
    memcpy(info->dwSequenceHeader, file.sequenceHeader.data(), file.sequenceHeader.size());
    // profile_and_level_indication of the sequence extension.
    const std::vector<uint8_t>& h = file.sequenceHeader;
    // Takes the first sequence extension: start code B5 with 1 in the upper half of the next byte.
    // The bound keeps h[i + 5] in range. For 00 00 01 B5 14 8A, 14 gives profile 4 and 8A gives
    // level 8.
    for (size_t i = 0; i + 6 <= h.size(); ++i) {
        if (h[i] == 0 && h[i + 1] == 0 && h[i + 2] == 1 && h[i + 3] == 0xB5 && (h[i + 4] >> 4) == 1) {
            info->dwProfile = h[i + 4] & 0x07;
            info->dwLevel = h[i + 5] >> 4;
            break;
        }
    }
    return type;
}

CMediaType Mpeg1VideoType(const MediaFile& file, bool packet) {
    // `packet` changes the subtype alone; the format block is the same for both.
    CMediaType type = VideoType(packet ? MEDIASUBTYPE_MPEG1Packet : MEDIASUBTYPE_MPEG1Payload, FORMAT_MPEGVideo);
    const ULONG size = FIELD_OFFSET(MPEG1VIDEOINFO, bSequenceHeader) + static_cast<ULONG>(file.sequenceHeader.size());
    auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(type.AllocFormatBuffer(size < sizeof(MPEG1VIDEOINFO) ? sizeof(MPEG1VIDEOINFO) : size));
    if (!info)
        return type;
    VideoPrefix(file, &info->hdr);
    info->hdr.bmiHeader = PictureHeader(file, 0, 0);
    info->cbSequenceHeader = static_cast<DWORD>(file.sequenceHeader.size());
    memcpy(info->bSequenceHeader, file.sequenceHeader.data(), file.sequenceHeader.size());
    return type;
}

CMediaType AviVideoType(const MediaFile& file) {
    CMediaType type = VideoType(FourccSubtype(file.fourcc), FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih)
        return type;
    VideoPrefix(file, vih);
    vih->bmiHeader = PictureHeader(file, file.fourcc, 24);
    return type;
}

CMediaType StreamType(const MediaFile& file) {
    // Tested first, so the mpeg2 flag has no say for an AVI file.
    if (file.kind == MediaFile::kAvi)
        return AviVideoType(file);
    return file.mpeg2 ? Mpeg2VideoType(file) : Mpeg1VideoType(file);
}
