// The conformance streams of frame pictures through the decoder in a graph,
// in every YUV output format, byte for byte as lmdecode writes them.
#include "delivery_check.h"

namespace {

TEST_F(Delivery, ConformanceStreamsInYuvFormatsEqualLmdecode) {
    EXPECT_GT(PlayEveryFormat(DeliveryStreams(true), Formats::kYuv), 10);
}

} // namespace
