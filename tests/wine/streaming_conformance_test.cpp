// The conformance streams of frame pictures through the decoder in a graph,
// in every output format, byte for byte as lmdecode writes them.
#include "delivery_check.h"

namespace {

TEST_F(Delivery, ConformanceStreamsInEveryOutputFormatEqualLmdecode) {
    EXPECT_GT(PlayEveryFormat(DeliveryStreams(true)), 10);
}

} // namespace
