// The conformance streams of frame pictures through the decoder in a graph,
// in every RGB output format, byte for byte as lmdecode writes them.
#include "delivery_check.h"

namespace {

TEST_F(Delivery, ConformanceStreamsInRgbFormatsEqualLmdecode) {
    EXPECT_GT(PlayEveryFormat(DeliveryStreams(true), Formats::kRgb), 10);
}

} // namespace
