/*
 * Turns DirectShow media types and filter graphs into readable text. DescribeGraph is the top of
 * the chain: it collects the filters, ranks them with Depth, then prints each filter through
 * FilterName and each connection through DescribeMediaType, which names its GUIDs with GuidName.
 * No state is kept between calls. Much of the code is reference keeping, because the COM queries
 * used here hand out filters, pins and graphs that must be released again.
 */
#include "graph_print.h"

#include <dvdmedia.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The first call measures and the second converts. The measured size includes the terminating
// null, so the string gets size - 1 characters and the final null lands on the string's own
// terminator. Empty text measures 1 and skips the second call.
std::string Utf8(const WCHAR* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    return out;
}

struct Named {
    const GUID* guid;
    const char* name;
};

// A FOURCC subtype keeps its four characters in Data1 and shares the remaining fields with the
// others. Data1 must exceed 0xFFFF because 16-bit format tags use the same pattern and would have
// no characters in their upper bytes.
bool IsFourccGuid(const GUID& g) {
    static const BYTE tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    return g.Data2 == 0 && g.Data3 == 0x10 && memcmp(g.Data4, tail, 8) == 0 && g.Data1 > 0xFFFF;
}

// Connections above a filter: 0 for a source, else one more than the
// deepest filter feeding one of its input pins.
int Depth(IBaseFilter* filter, int guard) {
    // Stops the recursion if the connections form a loop. The number returned is then just large,
    // not a true depth.
    if (guard > 32)
        return guard;
    int depth = 0;
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)))
        return 0;
    IPin* pin;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION dir;
        IPin* peer = nullptr;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_INPUT && SUCCEEDED(pin->ConnectedTo(&peer)) &&
            peer) {
            PIN_INFO info = {};
            if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
                // For source -> decoder -> renderer, the renderer asks the decoder, which asks the
                // source: 0, then 1, then 2. With several inputs the deepest one counts.
                depth = std::max(depth, 1 + Depth(info.pFilter, guard + 1));
                info.pFilter->Release();
            }
            peer->Release();
        }
        pin->Release();
    }
    pins->Release();
    return depth;
}

} // namespace

// Fields are reset after freeing, so a second call on the same type does nothing.
void ClearMediaType(AM_MEDIA_TYPE& type) {
    if (type.cbFormat && type.pbFormat)
        CoTaskMemFree(type.pbFormat);
    type.cbFormat = 0;
    type.pbFormat = nullptr;
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

std::string GuidName(const GUID& guid) {
    static const Named kNames[] = {
        {&MEDIATYPE_Video, "Video"},
        {&MEDIATYPE_Stream, "Stream"},
        {&MEDIASUBTYPE_MPEG2_VIDEO, "MPEG2_VIDEO"},
        {&MEDIASUBTYPE_MPEG1Video, "MPEG1Video"},
        {&MEDIASUBTYPE_MPEG1Payload, "MPEG1Payload"},
        {&MEDIASUBTYPE_RGB565, "RGB565"},
        {&MEDIASUBTYPE_RGB555, "RGB555"},
        {&MEDIASUBTYPE_RGB24, "RGB24"},
        {&MEDIASUBTYPE_RGB32, "RGB32"},
        {&FORMAT_VideoInfo, "VideoInfo"},
        {&FORMAT_VideoInfo2, "VideoInfo2"},
        {&FORMAT_MPEG2Video, "MPEG2Video"},
        {&FORMAT_MPEGVideo, "MPEGVideo"},
        {&GUID_NULL, "none"},
    };
    // The table is searched first, so a listed name wins over the FOURCC and hexadecimal forms
    // below.
    for (const Named& n : kNames)
        if (IsEqualGUID(*n.guid, guid))
            return n.name;
    char text[64];
    if (IsFourccGuid(guid)) {
        for (int i = 0; i < 4; ++i) {
            // The lowest byte is the first character: Data1 0x32595559 gives 59 55 59 32, "YUY2".
            // Unprintable bytes become '?'.
            const char c = static_cast<char>((guid.Data1 >> (8 * i)) & 0xFF);
            text[i] = (c >= 32 && c < 127) ? c : '?';
        }
        text[4] = 0;
        return text;
    }
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

std::string DescribeMediaType(const AM_MEDIA_TYPE& type) {
    std::string s = GuidName(type.majortype) + "/" + GuidName(type.subtype) + " " +
                    GuidName(type.formattype);
    const BITMAPINFOHEADER* bmi = nullptr;
    REFERENCE_TIME duration = 0;
    const BYTE* f = type.pbFormat;
    // The format GUID says which structure the block holds, and the size check must pass before
    // the cast, or the header would be read past the end of a short block.
    if (f && IsEqualGUID(type.formattype, FORMAT_VideoInfo) && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        bmi = &reinterpret_cast<const VIDEOINFOHEADER*>(f)->bmiHeader;
        duration = reinterpret_cast<const VIDEOINFOHEADER*>(f)->AvgTimePerFrame;
    } else if (f && IsEqualGUID(type.formattype, FORMAT_VideoInfo2) &&
               type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        bmi = &reinterpret_cast<const VIDEOINFOHEADER2*>(f)->bmiHeader;
        duration = reinterpret_cast<const VIDEOINFOHEADER2*>(f)->AvgTimePerFrame;
    } else if (f && IsEqualGUID(type.formattype, FORMAT_MPEG2Video) &&
               type.cbFormat >= sizeof(MPEG2VIDEOINFO) - 4) {
        // The structure ends in a one-element DWORD array for the sequence header. A block without
        // a sequence header may be 4 bytes shorter, hence the - 4 in the size check.
        bmi = &reinterpret_cast<const MPEG2VIDEOINFO*>(f)->hdr.bmiHeader;
        duration = reinterpret_cast<const MPEG2VIDEOINFO*>(f)->hdr.AvgTimePerFrame;
    }
    if (bmi) {
        char text[128];
        // Durations count 100 ns units, so 400000 prints as 25.000 fps. A zero duration prints
        // 0.000 instead of dividing by zero.
        std::snprintf(text, sizeof text, " %ldx%ld %u bpp, %.3f fps", static_cast<long>(bmi->biWidth),
                      static_cast<long>(bmi->biHeight), bmi->biBitCount,
                      duration ? 10000000.0 / static_cast<double>(duration) : 0.0);
        s += text;
    }
    return s;
}

std::string FilterName(IBaseFilter* filter) {
    FILTER_INFO info = {};
    if (FAILED(filter->QueryFilterInfo(&info)))
        return "?";
    // QueryFilterInfo adds a reference to the graph it returns, so each name lookup would leak one
    // without this.
    if (info.pGraph)
        info.pGraph->Release();
    return Utf8(info.achName);
}

std::string DescribeGraph(IFilterGraph* graph) {
    std::string out;
    IEnumFilters* filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters)))
        return "(no filters)\n";
    // Upstream filters first: ordered by the longest chain of connections
    // above each filter (stable for filters of one depth).
    std::vector<IBaseFilter*> list;
    IBaseFilter* filter;
    // Each reference from Next stays with the list until the filter has been printed. Inserting at
    // the front reverses the enumeration order, and the stable sort keeps that order among equals.
    while (filters->Next(1, &filter, nullptr) == S_OK)
        list.insert(list.begin(), filter);
    filters->Release();
    // Depths are computed once per filter before sorting, so the comparison doesn't walk the
    // graph.
    std::vector<std::pair<int, IBaseFilter*>> ranked;
    for (IBaseFilter* f : list)
        ranked.push_back({Depth(f, 0), f});
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const std::pair<int, IBaseFilter*>& a, const std::pair<int, IBaseFilter*>& b) {
                         return a.first < b.first;
                     });
    for (size_t i = 0; i < list.size(); ++i)
        list[i] = ranked[i].second;
    for (IBaseFilter* f : list) {
        out += FilterName(f) + "\n";
        IEnumPins* pins = nullptr;
        if (SUCCEEDED(f->EnumPins(&pins))) {
            IPin* pin;
            while (pins->Next(1, &pin, nullptr) == S_OK) {
                // Zeroed so that a query that fails without writing leaves no filter to release
                // and the direction PINDIR_INPUT, which is 0 and is skipped below.
                PIN_INFO info = {};
                pin->QueryPinInfo(&info);
                if (info.pFilter)
                    info.pFilter->Release();
                IPin* peer = nullptr;
                // Looking only from the output side lists each connection once.
                if (info.dir == PINDIR_OUTPUT && SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
                    PIN_INFO peerInfo = {};
                    peer->QueryPinInfo(&peerInfo);
                    std::string peerFilter = peerInfo.pFilter ? FilterName(peerInfo.pFilter) : "?";
                    if (peerInfo.pFilter)
                        peerInfo.pFilter->Release();
                    AM_MEDIA_TYPE mt = {};
                    std::string type = "?";
                    if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
                        type = DescribeMediaType(mt);
                        // The pin allocated the format block for this copy of the type, so it is
                        // freed as soon as the text is built.
                        ClearMediaType(mt);
                    }
                    out += "  " + Utf8(info.achName) + " -> " + peerFilter + "." +
                           Utf8(peerInfo.achName) + ": " + type + "\n";
                    peer->Release();
                }
                pin->Release();
            }
            pins->Release();
        }
        f->Release();
    }
    return out;
}
