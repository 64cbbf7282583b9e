// The header walk: the parser's header phase with the sync kept across a cut.
#include "headerwalk.h"

bool MpegHeaderWalk::NextPicture(const StreamBuffer& data) {
    const int32_t wasSynced = synced;
    Attach(data);
    try {
        ParseHeaders();
        return true;
    } catch (const CxException& e) {
        if (e.code != kCxErrEndOfData)
            throw;
    }
    synced = wasSynced;
    return false;
}
