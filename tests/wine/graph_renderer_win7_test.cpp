// The registered decoder in graphs that RenderFile builds, with Wine's own
// renderers on the virtual screen: lmplay plays the sample stream from the
// registered test source to the Video Renderer (which takes RGB 5-6-5 of
// the decoder's types) and to VMR-9, prints the graph, and the screenshot
// of the video window shows the last decoded picture. The test has a Wine
// session (prefix and X screen) of its own, so that no other test's window
// covers the video window when the screenshot is taken.
#include <gtest/gtest.h>

#include <cmath>

#include "graph_fixture.h"
#include "graph_run.h"

namespace {

std::string RunSaying(const std::string& commandLine, int* code) {
    static int calls = 0;
    const std::string out = std::string(LM_BINARY_DIR) + "/graph_renderer_out" + std::to_string(++calls) + ".txt";
    *code = RunProcess(commandLine, 180000, out);
    const std::vector<uint8_t> text = ReadFileBytes(out);
    DeleteFileA(out.c_str());
    return std::string(text.begin(), text.end());
}

// PSNR of an RGB24 screenshot (R, G, B) against a top-down BGR picture.
double Psnr(const std::vector<BYTE>& shot, const std::vector<uint8_t>& bgr, size_t pixels) {
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double(shot[i * 3 + c]) - double(bgr[i * 3 + 2 - c]);
            sum += d * d;
        }
    const double mse = sum / (pixels * 3.0);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(Renderers, SampleStreamPlaysToTheVideoRendererAndVmr9) {
    ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    const std::string bin = LM_BINARY_DIR;
    int code = 0;
    for (const char* module : {"lmvdec.ax", "lmsource.ax"}) {
        RunSaying("regsvr32 /s \"" + bin + "/" + module + "\"", &code);
        ASSERT_EQ(code, 0) << module;
    }
    const std::string sample = std::string(LM_SOURCE_DIR) + "/samples/sample.m2v";
    std::vector<std::vector<uint8_t>> ref;
    std::string error;
    ASSERT_TRUE(LmdecodePictures(sample, *FindOutputFormat("rgb24"), false, 352, 288, &ref, &error)) << error;
    ASSERT_EQ(ref.size(), 50u);

    // VMR-9 takes the decoder's first type, YV12, and converts it to RGB
    // itself, with its own arithmetic: the picture is compared where the
    // decoder converts (RGB32), and the YV12 figure is only reported.
    struct Case {
        const char* renderer;
        const char* options;
        const char* connection; // the decoder's output type in lmplay's graph
        bool compared;
    };
    const Case cases[] = {
        {"vr", "", "Video/RGB565", true},
        {"vmr9", " --video-output 3", "Video/RGB32", true},
        {"vmr9", "", "Video/YV12", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.renderer) + c.options);
        const std::string png = bin + "/graph_renderer_" + c.renderer + (*c.options ? "_rgb" : "") + ".png";
        DeleteFileA(png.c_str());
        const std::string said = RunSaying("\"" + bin + "/lmplay.exe\" \"" + sample + "\" --renderer " + c.renderer +
                                               c.options + " --shot \"" + png + "\"",
                                     &code);
        ASSERT_EQ(code, 0) << said;
        EXPECT_NE(said.find("Halvorn MPEG-2 Video Decoder"), std::string::npos) << said;
        EXPECT_NE(said.find("XForm Out -> Sample Grabber.Input: " + std::string(c.connection)), std::string::npos)
            << said;
        EXPECT_NE(said.find("delivered pictures: 50 "), std::string::npos) << said;
        int width = 0, height = 0;
        std::vector<BYTE> rgb;
        ASSERT_TRUE(ReadImageRgb(png, &width, &height, rgb)) << png;
        ASSERT_EQ(width, 352);
        ASSERT_EQ(height, 288);
        const double db = Psnr(rgb, ref.back(), 352 * 288);
        if (c.compared) {
            EXPECT_GE(db, 30.0);
        }
        std::printf("%s%s (%s): screenshot PSNR %.2f dB against the last picture\n", c.renderer, c.options,
                    c.connection, db);
    }
    CoUninitialize();
}

} // namespace
