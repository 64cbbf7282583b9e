// Text descriptions of media types and filter graphs, for lmplay and for
// test failure messages.
#pragma once

#ifndef NO_DSHOW_STRSAFE
#define NO_DSHOW_STRSAFE
#endif
#include <windows.h>
#include <dshow.h>

#include <string>

// "{xxxxxxxx-...}" or a known name (MEDIASUBTYPE_YUY2 as "YUY2", FOURCC
// subtypes as their four characters).
std::string GuidName(const GUID& guid);
// Major type, subtype, format type and, for video format blocks, the
// picture size, bit depth and frame duration.
std::string DescribeMediaType(const AM_MEDIA_TYPE& type);
// One line per filter (its name), then one per connected output pin:
// "  pin -> peer filter.pin: type".
std::string DescribeGraph(IFilterGraph* graph);
// The filter's name as the graph knows it, in UTF-8.
std::string FilterName(IBaseFilter* filter);
// Frees the format block and the pUnk of a media type (not the type itself).
void ClearMediaType(AM_MEDIA_TYPE& type);
