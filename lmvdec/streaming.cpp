// Streaming overrides of the decoder filter: input samples go into the
// decode context's queue; every complete picture is decoded and, unless it
// is held or dropped, the picture it releases is converted straight into an
// output sample and delivered, stamped display index x frame duration.
//
// Beyond the plain scheme:
// - without a frame duration in the input type (AvgTimePerFrame 0) the
//   duration comes from the stream's frame rate code and extension;
// - a picture that could not be decoded is not delivered; the next sample
//   delivered carries the discontinuity (and was asked for with
//   AM_GBF_PREVFRAMESKIPPED);
// - a picture whose size differs from the connected output's (a new
//   sequence header) is offered downstream (QueryAccept, then the new type
//   on the next sample, as a dynamic format change); where the downstream
//   filter refuses, pictures of that size are not delivered, which is
//   traced once, and delivery resumes when the size returns.
#include "filter.h"

#include "startcode.h"
#include "xstring.h"

namespace {

LONG Magnitude(LONG v) { return v < 0 ? -v : v; }

// The format block's picture header of a VIDEOINFOHEADER or VIDEOINFOHEADER2 type.
BITMAPINFOHEADER* FormatBitmap(CMediaType& type, RECT** source, RECT** target) {
    BYTE* f = type.Format();
    if (IsEqualGUID(*type.FormatType(), FORMAT_VideoInfo) && type.FormatLength() >= sizeof(VIDEOINFOHEADER)) {
        VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(f);
        *source = &v->rcSource;
        *target = &v->rcTarget;
        return &v->bmiHeader;
    }
    if (IsEqualGUID(*type.FormatType(), FORMAT_VideoInfo2) && type.FormatLength() >= sizeof(VIDEOINFOHEADER2)) {
        VIDEOINFOHEADER2* v = reinterpret_cast<VIDEOINFOHEADER2*>(f);
        *source = &v->rcSource;
        *target = &v->rcTarget;
        return &v->bmiHeader;
    }
    return nullptr;
}

// Bytes of a picture of that header: lines padded to 4 bytes.
DWORD ImageBytes(const BITMAPINFOHEADER& b) {
    return static_cast<DWORD>((b.biWidth * b.biBitCount + 31) / 32 * 4) * static_cast<DWORD>(Magnitude(b.biHeight));
}

// The picture size an output type is for: its source rectangle, else the
// input's size (a type without one came from the input's).
void OutputPictureSize(const CMediaType& output, const VideoBitmapHeader& input, LONG* width, LONG* height) {
    const RECT source = GetSourceRect(output);
    if (source.right > source.left && source.bottom > source.top) {
        *width = source.right - source.left;
        *height = source.bottom - source.top;
    } else {
        *width = input.bmi.biWidth;
        *height = Magnitude(input.bmi.biHeight);
    }
}

// The input header at the picture size the output is in: after a size
// change the decompressor takes pictures of the new size.
VideoBitmapHeader AtOutputSize(VideoBitmapHeader input, const CMediaType& output) {
    LONG width, height;
    OutputPictureSize(output, input, &width, &height);
    input.bmi.biWidth = width;
    input.bmi.biHeight = input.bmi.biHeight < 0 ? -height : height;
    return input;
}

} // namespace

HRESULT VideoDecoderFilter::StartStreaming() {
    CAutoLock lock(&m_csFilter);
    if (!m_context)
        return S_OK;
    m_streamHeaderParsed = false;
    m_prerollHeld = 0;
    m_refusedWidth = m_refusedHeight = 0;
    m_typeChangePending = false;
    // A size change of an earlier run stays in the output type: the
    // decompressor begins at the size the output is in.
    try {
        return m_context->Begin(AtOutputSize(InputHeader(), m_outputType), OutputHeader());
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT VideoDecoderFilter::StopStreaming() {
    CAutoLock lock(&m_csFilter);
    CAutoLock receive(&m_csReceive);
    if (m_context)
        m_context->Reset();
    m_prerollHeld = 0;
    return S_OK;
}

HRESULT VideoDecoderFilter::AlterQuality(Quality q) {
    if (!m_context)
        return S_FALSE;
    m_context->AlterQuality(q);
    return S_OK;
}

HRESULT VideoDecoderFilter::Receive(IMediaSample* sample) {
    CAutoLock receive(&m_csReceive);
    if (!m_context)
        return VFW_E_NOT_CONNECTED;
    const bool discontinuity = sample->IsDiscontinuity() == S_OK;
    if (discontinuity)
        m_discontinuityPending = true;

    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    const long length = SUCCEEDED(hr) && data ? sample->GetActualDataLength() : 0;

    // The stream header of the first sample with data; a frame duration from
    // the stream when the input type has none (first found sequence header).
    if (length > 0 && !m_streamHeaderParsed) {
        m_context->PeekSequenceHeader(data, static_cast<uint32_t>(length), &m_sequenceInfo);
        m_streamHeaderParsed = true;
    }
    if (length > 0 && m_context->FrameDuration() <= 0) {
        const uint8_t* end = data + length;
        const uint8_t* header = FindStartCodeOf(data, end, 0xB3);
        SequenceInfo found = {};
        if (header && ParseSequenceInfo(header, end, found)) {
            const int64_t duration = FrameDurationFromSequence(found);
            if (duration > 0)
                m_context->SetFrameDuration(duration);
        }
    }

    if (sample->IsSyncPoint() == S_OK) {
        REFERENCE_TIME start = 0, stop = 0;
        if (FAILED(sample->GetTime(&start, &stop)))
            start = stop = 0;
        if (discontinuity) {
            m_context->RestartAtTime(start); // at 0 while there is no frame duration
            m_prerollHeld = 0;
        }
    }
    if (sample->IsPreroll() == S_OK)
        ++m_prerollHeld;
    if (FAILED(hr) || length <= 0)
        return hr;

    const uint8_t* p = data;
    uint32_t left = static_cast<uint32_t>(length);
    while (SUCCEEDED(hr) && left) {
        const uint32_t taken = m_context->Append(p, left);
        if (!taken)
            break;
        p += taken;
        left -= taken;
        hr = ProcessOutput();
    }
    return hr;
}

HRESULT VideoDecoderFilter::ProcessOutput() {
    CAutoLock receive(&m_csReceive);
    HRESULT hr = S_OK;
    uint32_t type;
    int64_t timeStamp;
    bool held, discontinuity;
    while (m_context->NextPicture(&type, &timeStamp, &held, &discontinuity)) {
        if (held) {
            hr = m_context->DecodeNext(nullptr);
            continue;
        }
        if (discontinuity)
            m_discontinuityPending = true;
        m_context->DecodeNext(nullptr);
        if (m_prerollHeld > 0) { // a preroll sample's picture: decoded, not shown
            --m_prerollHeld;
            hr = S_OK;
            continue;
        }
        // Nothing to show (the decode failed or released no picture), or a
        // size the output cannot take: no delivery, and the next sample
        // delivered tells that one is missing.
        int32_t width = 0, height = 0, chroma = 0;
        if (!m_context->ReleasedPictureSize(&width, &height, &chroma) ||
            FollowPictureSize(width, height) != S_OK) {
            m_discontinuityPending = true;
            hr = S_OK;
            continue;
        }
        IMediaSample* sample = nullptr;
        hr = PrepareOutputSample(&sample, timeStamp, false);
        if (SUCCEEDED(hr) && sample) {
            if (m_typeChangePending) {
                sample->SetMediaType(&m_changedType);
                m_typeChangePending = false;
            }
            BYTE* buffer = nullptr;
            HRESULT got = sample->GetPointer(&buffer);
            const VideoBitmapHeader out = OutputHeader();
            if (SUCCEEDED(got) && buffer && static_cast<DWORD>(sample->GetSize()) >= ImageBytes(out.bmi))
                got = m_context->DecodeNext(buffer);
            else
                got = S_FALSE;
            if (got != S_OK) {
                // Nothing was written: the buffer is not delivered.
                m_discontinuityPending = true;
                hr = S_OK;
            } else if (m_pInput->CheckStreaming() == S_OK) {
                hr = m_pOutput->Deliver(sample);
                m_discontinuityPending = false;
            }
            sample->Release();
            continue;
        }
        if (hr == VFW_E_SAMPLE_REJECTED) {
            if (sample)
                sample->Release();
            hr = S_OK;
            continue;
        }
        if (sample)
            sample->Release();
        break;
    }
    return hr;
}

HRESULT VideoDecoderFilter::PrepareOutputSample(IMediaSample** sample, REFERENCE_TIME start, bool preroll) {
    *sample = nullptr;
    REFERENCE_TIME begin = start;
    REFERENCE_TIME stop = start + m_context->FrameDuration();
    HRESULT hr = m_pOutput->GetDeliveryBuffer(sample, &begin, &stop,
                                              m_discontinuityPending ? AM_GBF_PREVFRAMESKIPPED : 0);
    if (FAILED(hr))
        return hr;
    if (!*sample)
        return E_FAIL;
    IMediaSample* s = *sample;
    s->SetSyncPoint(TRUE);
    begin = start;
    stop = start + m_context->FrameDuration();
    s->SetTime(&begin, &stop);
    s->SetPreroll(preroll);
    s->SetDiscontinuity(m_discontinuityPending);

    // A type on the sample: the downstream filter has changed the format.
    AM_MEDIA_TYPE* changed = nullptr;
    if (s->GetMediaType(&changed) == S_OK && changed) {
        if (changed->cbFormat && changed->pbFormat) {
            CMediaType type(*changed);
            m_pOutput->SetMediaType(&type);
            m_outputType.Set(type);
            hr = Configure();
        }
        DeleteMediaType(changed);
        // Our own change (if one waits) would undo the downstream's choice.
        m_typeChangePending = false;
    }
    s->SetActualDataLength(static_cast<long>(ImageBytes(OutputHeader().bmi)));
    return hr;
}

HRESULT VideoDecoderFilter::EndOfStream() {
    CAutoLock receive(&m_csReceive);
    if (!m_context)
        return CTransformFilter::EndOfStream();
    // One flush picture per picture of delay, of the size the engine decodes
    // now (the first sequence header's when it has decoded nothing).
    uint32_t width = m_sequenceInfo.width, height = m_sequenceInfo.height;
    uint32_t chroma = m_sequenceInfo.chromaFormat;
    uint32_t w, h, c;
    if (m_context->SequenceInForce(&w, &h, &c)) {
        width = w;
        height = h;
        chroma = c;
    }
    HRESULT hr = S_OK;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    m_context->MakeFlushPicture(width, height, chroma, &data, &length);
    while (length && SUCCEEDED(hr)) {
        const uint32_t taken = m_context->Append(data, length);
        if (!taken)
            break;
        data += taken;
        length -= taken;
        hr = ProcessOutput();
    }
    m_context->SetEndOfStream();
    ProcessOutput();
    m_context->RestartAt(0);
    m_prerollHeld = 0;
    return CTransformFilter::EndOfStream();
}

HRESULT VideoDecoderFilter::EndFlush() {
    CAutoLock receive(&m_csReceive);
    if (m_context)
        m_context->RestartAt(0);
    m_prerollHeld = 0;
    return CTransformFilter::EndFlush();
}

HRESULT VideoDecoderFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CAutoLock receive(&m_csReceive);
    return CTransformFilter::NewSegment(start, stop, rate);
}

HRESULT VideoDecoderFilter::Configure() {
    if (!m_context)
        return S_OK;
    // The decompressor decodes pictures of the size the output is in.
    m_context->Configure(AtOutputSize(InputHeader(), m_outputType), OutputHeader(),
                         GetTargetRect(m_outputType));
    return S_OK;
}

HRESULT VideoDecoderFilter::FollowPictureSize(int32_t width, int32_t height) {
    LONG currentW, currentH;
    OutputPictureSize(m_outputType, InputHeader(), &currentW, &currentH);
    // Sizes count in whole macroblocks: a type may round the picture up.
    const LONG w = (width + 15) & ~15, h = (height + 15) & ~15;
    if (w == currentW && h == currentH)
        return S_OK;
    if (w == m_refusedWidth && h == m_refusedHeight)
        return S_FALSE;

    // The connected output type at the new size (a wider stride stays).
    CMediaType type;
    RECT *source = nullptr, *target = nullptr;
    BITMAPINFOHEADER* bmi = nullptr;
    bool accepted = false;
    if (SUCCEEDED(type.Set(m_pOutput->CurrentMediaType())) && (bmi = FormatBitmap(type, &source, &target)) &&
        w <= 768 && h <= 576) {
        if (bmi->biWidth == currentW || bmi->biWidth < w)
            bmi->biWidth = w;
        bmi->biHeight = bmi->biHeight < 0 ? -h : h;
        bmi->biSizeImage = ImageBytes(*bmi);
        type.SetSampleSize(bmi->biSizeImage);
        SetRect(source, 0, 0, w, h);
        if (!IsRectEmpty(target))
            SetRect(target, 0, 0, w, h);
        IPin* peer = m_pOutput->GetConnected();
        accepted = peer && peer->QueryAccept(&type) == S_OK &&
                   EnsureBufferSize(static_cast<long>(bmi->biSizeImage));
    }
    if (!accepted) {
        CxTraceMessage("Picture size changed to %ldx%ld; the downstream filter does not take it: "
                       "pictures of that size are not delivered",
                       static_cast<long>(width), static_cast<long>(height));
        m_refusedWidth = w;
        m_refusedHeight = h;
        return S_FALSE;
    }
    m_pOutput->SetMediaType(&type);
    m_outputType.Set(type);
    m_refusedWidth = m_refusedHeight = 0;
    Configure();
    m_changedType.Set(type);
    m_typeChangePending = true;
    return S_OK;
}

bool VideoDecoderFilter::EnsureBufferSize(long size) {
    IMemAllocator* allocator = m_pOutput->Allocator();
    if (!allocator)
        return false;
    ALLOCATOR_PROPERTIES props = {};
    if (FAILED(allocator->GetProperties(&props)))
        return false;
    if (props.cbBuffer >= size)
        return true;
    // Larger buffers: the allocator is emptied and filled again.
    ALLOCATOR_PROPERTIES want = props, actual = {};
    want.cbBuffer = size;
    allocator->Decommit();
    const bool ok = SUCCEEDED(allocator->SetProperties(&want, &actual)) && actual.cbBuffer >= size;
    allocator->Commit();
    return ok;
}
