// The Parameters page on Windows NT 4.0 (a prefix reporting that version):
// the advanced-display box is always unchecked and disabled, and the bit it
// stands for is off while the page shows; closing without Apply gives the
// filter its value back.
#include <windows.h>

#include <initguid.h>

#include <gtest/gtest.h>

#include "ivideodecodersettings.h"
#include "pagebench.h"
#include "pageids.h"
#include "xp_osversion.h"

namespace {

TEST(PagesNT40, AdvancedDisplayIsOffAndDisabled) {
    ASSERT_TRUE(CxOsVersion().IsWinNT4()) << "the prefix does not report Windows NT 4.0";
    CoInitialize(nullptr);
    lmpages::DeleteSettingsKey();
    lmpages::DecoderModule module(LM_BINARY_DIR);
    ASSERT_TRUE(module.Loaded());
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(module.Create(CLSID_LumettaVideoDecoder, IID_IBaseFilter,
                            reinterpret_cast<void**>(&filter)),
              S_OK);
    IVideoDecoderSettings* settings = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IVideoDecoderSettings, reinterpret_cast<void**>(&settings)),
              S_OK);
    IPropertyPage* page = nullptr;
    ASSERT_EQ(module.Create(CLSID_LumettaParametersPage, IID_IPropertyPage,
                            reinterpret_cast<void**>(&page)),
              S_OK);
    const auto output = [&] {
        DWORD value = 0;
        settings->GetParameter(kVideoOutput, &value, kSlotCurrent);
        return value;
    };

    // All YUV outputs on and the advanced display asked for.
    ASSERT_EQ(settings->SetParameter(kVideoOutput, 0x8000FCFF, kSlotCurrent), S_OK);
    {
        lmpages::PageHost host(page, filter);
        ASSERT_EQ(host.Result(), S_OK);
        EXPECT_TRUE(host.Checked(IDC_OUTPUT_YUY2));
        EXPECT_FALSE(host.Checked(IDC_ADVANCED_DISPLAY));
        EXPECT_FALSE(host.Enabled(IDC_ADVANCED_DISPLAY));
        EXPECT_EQ(output(), 0xFCFFu);
        // A YUV box toggled back on does not bring it back.
        host.Click(IDC_OUTPUT_UYVY);
        host.Click(IDC_OUTPUT_UYVY);
        EXPECT_FALSE(host.Enabled(IDC_ADVANCED_DISPLAY));
        EXPECT_EQ(output(), 0xFCFFu);
        host.Click(IDC_RESET_DEFAULTS);
        EXPECT_FALSE(host.Enabled(IDC_ADVANCED_DISPLAY));
    }
    EXPECT_EQ(output(), 0x8000FCFFu);
    EXPECT_FALSE(lmpages::SettingsKeyExists());

    page->Release();
    settings->Release();
    filter->Release();
    CoUninitialize();
}

} // namespace
