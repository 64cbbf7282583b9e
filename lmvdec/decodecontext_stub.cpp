// Temporary stand-in for the decode context until its implementation is in
// the tree: it accepts every call and decodes nothing. Delete this file when
// lmvdec/portable/DecodeContext.cpp arrives.
#include "DecodeContext.h"

// The frame duration is the one value kept, so that FrameDuration returns what the constructor or
// SetFrameDuration last stored.
struct DecodeContext::State {
    int64_t frameDuration;
};

DecodeContext::DecodeContext(uint32_t, int64_t frameDuration, uint32_t) : m_state(new State{frameDuration}) {}
DecodeContext::~DecodeContext() { delete m_state; }
void DecodeContext::Reset() {}
void DecodeContext::RestartAt(int32_t) {}
HRESULT DecodeContext::Begin(const VideoBitmapHeader&, const VideoBitmapHeader&) { return S_OK; }
HRESULT DecodeContext::Configure(const VideoBitmapHeader&, const VideoBitmapHeader&, const RECT&) { return S_OK; }
// Reports the whole length as taken, so a caller that loops until its input is used up comes to an
// end.
uint32_t DecodeContext::Append(const uint8_t*, uint32_t length) { return length; }
void DecodeContext::SetCapacity(uint32_t) {}
// The outputs are left unwritten along with the false, so a caller must not read them.
bool DecodeContext::NextPicture(uint32_t*, int64_t*, bool*, bool*) { return false; }
HRESULT DecodeContext::DecodeNext(uint8_t*) { return S_FALSE; }
void DecodeContext::Consume(uint32_t, bool) {}
HRESULT DecodeContext::AlterQuality(const Quality&) { return S_OK; }
void DecodeContext::SetEndOfStream() {}
// Null data with length 0 gives the caller nothing to append at a flush.
void DecodeContext::MakeFlushPicture(uint32_t, uint32_t, uint32_t, const uint8_t** data, uint32_t* length) {
    *data = nullptr;
    *length = 0;
}
int64_t DecodeContext::FrameDuration() const { return m_state->frameDuration; }
void DecodeContext::SetFrameDuration(int64_t frameDuration) { m_state->frameDuration = frameDuration; }
// As in NextPicture, the outputs stay unwritten when the answer is false.
bool DecodeContext::ReleasedPictureSize(int32_t*, int32_t*, int32_t*) const { return false; }
