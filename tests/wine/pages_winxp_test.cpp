// The decoder's property pages on the real filter object: inside Wine's
// property frame (driven by window messages from the test thread), and in a
// page site of the test's own, which applies as Windows' frame does (Wine's
// frame never calls Apply). The prefix of its own keeps the settings key
// apart from other tests.
#include <windows.h>

#include <commctrl.h>
#include <initguid.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_fixture.h"
#include "graph_run.h"
#include "ivideodecodersettings.h"
#include "pagebench.h"
#include "pageids.h"
#include "ui.h"

namespace {

const std::string kBinaryDir = LM_BINARY_DIR;
// Built-in input, output and quality values, in the argument order of ExpectCurrent and
// ExpectStored. The click table below shows the bits: input 0x1, 0x4 and 0x8 make up 0xD, the YUV
// outputs hold 0xFC00, and 0x80000000 in quality is frame dropping.
const DWORD kDefaults[3] = {0xD, 0xFCFF, 0x80000000};

// Gives each test a fresh decoder filter and its settings interface, with no settings key in the
// registry. The fixture owns both references; module is a member, so it is still alive when
// TearDown releases them.
class Pages : public testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        // Deleted before the filter is created, so values left by an interrupted run cannot
        // influence the defaults the tests start from.
        lmpages::DeleteSettingsKey();
        ASSERT_TRUE(module.Loaded()) << "lmvdec.ax did not load";
        ASSERT_EQ(module.Create(CLSID_LumettaVideoDecoder, IID_IBaseFilter,
                                reinterpret_cast<void**>(&filter)),
                  S_OK);
        ASSERT_EQ(filter->QueryInterface(IID_IVideoDecoderSettings,
                                         reinterpret_cast<void**>(&settings)),
                  S_OK);
    }
    void TearDown() override {
        // A failed ASSERT in SetUp skips the test body but still runs TearDown, so either pointer
        // may be null here.
        if (settings)
            settings->Release();
        if (filter)
            filter->Release();
        lmpages::DeleteSettingsKey();
        // Comes after the releases, since COM objects must be let go before their thread leaves
        // COM.
        CoUninitialize();
    }
    DWORD Current(LONG kind) const {
        // A recognisable start value keeps a call that writes nothing from passing as a setting of
        // 0. The check below is an EXPECT because ASSERT macros need a function returning void.
        DWORD value = 0xDEADBEEF;
        EXPECT_EQ(settings->GetParameter(kind, &value, kSlotCurrent), S_OK);
        return value;
    }
    // The caller owns the returned reference and must release it. A failed creation is recorded
    // here but does not stop the test, so callers check for null before using the page.
    IPropertyPage* NewPage(REFCLSID clsid) const {
        IPropertyPage* page = nullptr;
        EXPECT_EQ(module.Create(clsid, IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
        return page;
    }
    void ExpectCurrent(DWORD input, DWORD output, DWORD quality) const {
        EXPECT_EQ(Current(kVideoInput), input);
        EXPECT_EQ(Current(kVideoOutput), output);
        EXPECT_EQ(Current(kVideoQuality), quality);
    }

    // The registry's values, all three present.
    static void ExpectStored(DWORD input, DWORD output, DWORD quality) {
        const char* names[3] = {"VideoInput", "VideoOutput", "VideoQuality"};
        const DWORD expected[3] = {input, output, quality};
        for (int i = 0; i < 3; ++i) {
            DWORD value = 0;
            EXPECT_TRUE(lmpages::ReadSetting(names[i], &value)) << names[i] << " missing";
            EXPECT_EQ(value, expected[i]) << names[i];
        }
    }

    lmpages::DecoderModule module{kBinaryDir};
    IBaseFilter* filter = nullptr;
    IVideoDecoderSettings* settings = nullptr;
};

TEST_F(Pages, FilterNamesBothPagesWithTheirTitles) {
    ISpecifyPropertyPages* specify = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)),
              S_OK);
    CAUUID pages = {};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 2u);
    EXPECT_TRUE(pages.pElems[0] == CLSID_LumettaParametersPage);
    EXPECT_TRUE(pages.pElems[1] == CLSID_LumettaAboutPage);
    // GetPages hands over an array from the COM task allocator, which the caller frees. The title
    // from GetPageInfo below follows the same rule.
    CoTaskMemFree(pages.pElems);
    EXPECT_EQ(specify->GetPages(nullptr), E_INVALIDARG);
    specify->Release();

    const struct {
        const CLSID* clsid;
        const wchar_t* title;
    } titles[] = {{&CLSID_LumettaParametersPage, L"Parameters"},
                  {&CLSID_LumettaAboutPage, L"About Lumetta"}};
    for (const auto& t : titles) {
        IPropertyPage* page = NewPage(*t.clsid);
        ASSERT_NE(page, nullptr);
        // The page is asked for its title and size without a site, an object or a window, as a
        // frame does when it lays out its tabs.
        PROPPAGEINFO info = {};
        ASSERT_EQ(page->GetPageInfo(&info), S_OK);
        EXPECT_STREQ(info.pszTitle, t.title);
        // Both templates are 232 dialog units wide, 228 and 154 high.
        EXPECT_GT(info.size.cx, 232);
        // Sizes come back in pixels, and a dialog unit is normally larger than a pixel. 154 is the
        // smaller of the two template heights, so one bound serves both pages.
        EXPECT_GT(info.size.cy, 154);
        CoTaskMemFree(info.pszTitle);
        page->Release();
    }
}

TEST_F(Pages, ParametersPageInWinesFrame) {
    // The modal frame runs on a thread of its own, which leaves this thread free to drive it.
    // SendMessage returns after the frame's thread has handled the message, so results can be read
    // straight after each click.
    lmpages::FrameThread frame(module, filter, {CLSID_LumettaParametersPage, CLSID_LumettaAboutPage},
                               L"Lumetta page test");
    HWND window = frame.WaitForFrame();
    ASSERT_NE(window, nullptr) << "no frame; OleCreatePropertyFrame gave 0x" << std::hex
                               << frame.Wait(0);
    const std::vector<HWND> tabs = lmui::FindDescendants(window, L"SysTabControl32");
    ASSERT_EQ(tabs.size(), 1u);
    ASSERT_EQ(SendMessageW(tabs[0], TCM_GETITEMCOUNT, 0, 0), 2);
    // Tabs follow the order of the class ids given to the frame.
    EXPECT_EQ(lmui::TabItemText(tabs[0], 0), L"Parameters");
    EXPECT_EQ(lmui::TabItemText(tabs[0], 1), L"About Lumetta");

    HWND page = lmpages::PageInFrame(window, IDC_INPUT_MPEG2);
    ASSERT_NE(page, nullptr);
    struct Control {
        int id;
        LONG type;
        const wchar_t* text;
        bool enabled;
        bool checked; // with the built-in defaults
    };
    // Ids are plain numbers here, so renumbering a control fails the test even when pageids.h and
    // the template change together. MPEG-1 is the one control expected to be disabled; the
    // advanced-display box is enabled because the defaults include YUV outputs.
    const Control controls[] = {
        {1000, BS_GROUPBOX, L"Input Formats", true, false},
        {1004, BS_AUTOCHECKBOX, L"MPEG-2 video", true, true},
        {1003, BS_AUTOCHECKBOX, L"MPEG-1 video", false, false},
        {1005, BS_AUTOCHECKBOX, L"\"QM2V\" AVI (Halvorn MPEG-2 Video Codec)", true, true},
        {1006, BS_AUTOCHECKBOX, L"\"PIM2\" AVI (Pinnacle DC1000)", true, true},
        {1001, BS_GROUPBOX, L"Output Formats", true, false},
        {1007, BS_AUTOCHECKBOX, L"YUY2", true, true},
        {1008, BS_AUTOCHECKBOX, L"UYVY", true, true},
        {1009, BS_AUTOCHECKBOX, L"YV12", true, true},
        {1010, BS_AUTOCHECKBOX,
         L"Use advanced video display\nEnable this option if the video is stretched "
         L"incorrectly.\nNOTE: This mode is not supported by all display adapters.",
         true, false},
        {1002, BS_GROUPBOX, L"Miscellaneous", true, false},
        {1011, BS_AUTOCHECKBOX, L"Synchronize video by dropping frames if necessary", true, true},
        {1012, BS_PUSHBUTTON, L"Reset to default", true, false},
    };
    for (const Control& c : controls) {
        HWND control = GetDlgItem(page, c.id);
        ASSERT_NE(control, nullptr) << c.id;
        EXPECT_EQ(lmui::ClassName(control), L"Button") << c.id;
        // The button type is a value in the low style bits, not a set of flags, so it is masked
        // out and compared whole.
        EXPECT_EQ(GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK, c.type) << c.id;
        EXPECT_EQ(lmui::WindowText(control), c.text) << c.id;
        EXPECT_EQ(IsWindowEnabled(control) != FALSE, c.enabled) << c.id;
        EXPECT_EQ(SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED, c.checked) << c.id;
    }
    bool note = false;
    for (HWND child : lmui::FindDescendants(page, L"Static"))
        note = note || lmui::WindowText(child) == L"NOTE: RGB formats are always enabled.";
    EXPECT_TRUE(note);

    // The frame as the user sees it, tabs, page and buttons.
    const lmui::Screenshot shot = lmui::SaveScreenshot(window, kBinaryDir, "parameters-page");
    EXPECT_EQ(lmui::CheckDialogScreenshot(window, shot), "");

    // Each click reaches the filter's Current slot at once.
    const struct {
        int id;
        LONG kind;
        // Value expected with the earlier clicks still in effect, so the rows depend on their
        // order. Input goes 0xD, 0xC, 0x8, 0x0, and the second click on 1004 sets 0x1 again. In
        // the output value 1010 adds 0x80000000, then 1007, 1008 and 1009 clear 0x0C00, 0x3000 and
        // 0xC000.
        DWORD after;
    } clicks[] = {
        {1004, kVideoInput, 0xC},         {1005, kVideoInput, 0x8},
        {1006, kVideoInput, 0x0},         {1004, kVideoInput, 0x1},
        {1010, kVideoOutput, 0x8000FCFF}, {1011, kVideoQuality, 0},
        {1007, kVideoOutput, 0x8000F0FF}, {1008, kVideoOutput, 0x8000C0FF},
        // The last YUV box off: the advanced-display bit goes too.
        {1009, kVideoOutput, 0x000000FF},
    };
    for (const auto& click : clicks) {
        SendMessageW(GetDlgItem(page, click.id), BM_CLICK, 0, 0);
        EXPECT_EQ(Current(click.kind), click.after) << "after clicking " << click.id;
    }
    HWND advanced = GetDlgItem(page, IDC_ADVANCED_DISPLAY);
    EXPECT_FALSE(IsWindowEnabled(advanced));
    EXPECT_NE(SendMessageW(advanced, BM_GETCHECK, 0, 0), BST_CHECKED);
    // One YUV output is enough to enable the box again, but the bit lost with the last one stays
    // off: 0xFF plus YUY2's 0x0C00 gives 0xCFF, without 0x80000000.
    SendMessageW(GetDlgItem(page, IDC_OUTPUT_YUY2), BM_CLICK, 0, 0);
    EXPECT_TRUE(IsWindowEnabled(advanced));
    EXPECT_EQ(Current(kVideoOutput), 0x00000CFFu);

    // Cancel: the filter is back where it was; nothing reached the registry.
    SendMessageW(GetDlgItem(window, IDCANCEL), BM_CLICK, 0, 0);
    // Waiting for the frame to end comes before reading the filter; until the page has closed, the
    // Current slot may still hold the clicked values.
    EXPECT_EQ(frame.Wait(), S_OK);
    ExpectCurrent(kDefaults[0], kDefaults[1], kDefaults[2]);
    EXPECT_FALSE(lmpages::SettingsKeyExists());
}

TEST_F(Pages, AboutPageShowsTheVersionAndTheMark) {
    lmpages::FrameThread frame(module, filter, {CLSID_LumettaAboutPage}, L"Lumetta about test");
    HWND window = frame.WaitForFrame();
    ASSERT_NE(window, nullptr) << "no frame; OleCreatePropertyFrame gave 0x" << std::hex
                               << frame.Wait(0);
    HWND page = nullptr, mark = nullptr;
    for (HWND child : lmui::FindDescendants(window, L"Static")) {
        const std::wstring text = lmui::WindowText(child);
        // Compares the first line of the text. Without a line break find returns npos, and substr
        // then takes the whole string.
        if (text.substr(0, text.find(L'\n')) == L"Halvorn Lumetta v1.10")
            page = GetParent(child);
        // SS_BITMAP is a value within the type bits, so testing it as a flag would also match
        // other static types.
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP)
            mark = child;
    }
    ASSERT_NE(page, nullptr) << "no \"Halvorn Lumetta v1.10\" line";
    ASSERT_NE(mark, nullptr) << "no bitmap";
    // A bitmap control may exist without an image; a nonzero handle shows that one was set.
    EXPECT_NE(SendMessageW(mark, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);

    const lmui::Screenshot shot = lmui::SaveScreenshot(window, kBinaryDir, "about-page");
    EXPECT_EQ(lmui::CheckDialogScreenshot(window, shot), "");
    // The mark's blue disc and white tile are on the screen where the bitmap is.
    RECT area;
    GetWindowRect(mark, &area);
    // A null source window means screen coordinates. The count of 2 converts both corners of the
    // rectangle, read as two points, into the frame's client coordinates.
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&area), 2);
    EXPECT_GT(shot.ShareIn(area, RGB(0x1C, 0x50, 0xB0), 0x30), 0.2);
    EXPECT_GT(shot.ShareIn(area, RGB(0xFF, 0xFF, 0xFF), 0), 0.1);

    // Wine's frame ends its modal loop on OK only when a message is posted
    // to its thread afterwards (a sent BM_CLICK alone leaves it waiting).
    SendMessageW(GetDlgItem(window, IDOK), BM_CLICK, 0, 0);
    PostMessageW(window, WM_NULL, 0, 0);
    EXPECT_EQ(frame.Wait(), S_OK);
}

TEST_F(Pages, ApplyWritesTheRegistryWithoutWarningWhenUnconnected) {
    IPropertyPage* page = NewPage(CLSID_LumettaParametersPage);
    ASSERT_NE(page, nullptr);
    {
        // The page runs in the test's own host, inside a block, so that it is closed before the
        // filter is checked again below.
        lmpages::PageHost host(page, filter);
        ASSERT_EQ(host.Result(), S_OK);
        EXPECT_EQ(page->IsPageDirty(), S_FALSE);
        host.Click(IDC_INPUT_MPEG2);
        host.Click(IDC_OUTPUT_YUY2);
        EXPECT_EQ(page->IsPageDirty(), S_OK);
        ASSERT_FALSE(host.site.statusChanges.empty());
        EXPECT_EQ(host.site.statusChanges.back(), static_cast<DWORD>(PROPPAGESTATUS_DIRTY));
        EXPECT_FALSE(lmpages::SettingsKeyExists()) << "a click wrote the registry";

        // The watcher must exist before Apply, because a message box would hold up Apply until
        // someone closed it. None is expected here, as the filter's pins are not connected.
        lmpages::WarningWatcher warnings;
        EXPECT_EQ(page->Apply(), S_OK);
        EXPECT_EQ(warnings.Count(), 0);
        // MPEG-2 off turns 0xD into 0xC, and YUY2 off turns 0xFCFF into 0xF0FF. The quality value
        // is written too, although nobody touched it.
        ExpectStored(0xC, 0xF0FF, 0x80000000);
        EXPECT_EQ(page->IsPageDirty(), S_FALSE);
        // Closed explicitly to check the result; other tests leave closing to the end of the
        // host's scope.
        EXPECT_EQ(host.Close(), S_OK);
    }
    // Applied values stay in force after the page is closed.
    ExpectCurrent(0xC, 0xF0FF, 0x80000000);
    page->Release();
}

TEST_F(Pages, ClosingWithoutApplyRestoresCurrentAndLeavesTheRegistry) {
    IPropertyPage* page = NewPage(CLSID_LumettaParametersPage);
    ASSERT_NE(page, nullptr);
    {
        lmpages::PageHost host(page, filter);
        ASSERT_EQ(host.Result(), S_OK);
        host.Click(IDC_INPUT_MPEG2);
        host.Click(IDC_DROP_FRAMES);
        // The clicks are live in the filter: 0xD without 0x1, and quality without 0x80000000. The
        // end of this block closes the page without Apply, which must undo both.
        ExpectCurrent(0xC, 0xFCFF, 0);
    }
    ExpectCurrent(kDefaults[0], kDefaults[1], kDefaults[2]);
    EXPECT_FALSE(lmpages::SettingsKeyExists());

    // Only showing the page clears the advanced-display bit of an RGB-only
    // output without making the page dirty; closing undoes that too.
    ASSERT_EQ(settings->SetParameter(kVideoOutput, 0x800000FF, kSlotCurrent), S_OK);
    {
        // The same page object is shown a second time, so closing has to leave it fit for another
        // site, object and activation.
        lmpages::PageHost host(page, filter);
        ASSERT_EQ(host.Result(), S_OK);
        EXPECT_FALSE(host.Enabled(IDC_ADVANCED_DISPLAY));
        EXPECT_FALSE(host.Checked(IDC_ADVANCED_DISPLAY));
        EXPECT_EQ(Current(kVideoOutput), 0xFFu);
        EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    }
    // Closing brings back the value found when the page opened, 0x800000FF, and not the built-in
    // default 0xFCFF.
    EXPECT_EQ(Current(kVideoOutput), 0x800000FFu);
    page->Release();
}

TEST_F(Pages, ResetToDefaultMarksThePageDirtyAndUsesTheDefaultSlot) {
    IPropertyPage* page = NewPage(CLSID_LumettaParametersPage);
    ASSERT_NE(page, nullptr);
    {
        // Nothing in the registry, nothing changed: still dirty.
        lmpages::PageHost host(page, filter);
        ASSERT_EQ(host.Result(), S_OK);
        // Opening the page must not notify the site; the single entry expected below therefore
        // comes from the reset.
        EXPECT_TRUE(host.site.statusChanges.empty());
        host.Click(IDC_RESET_DEFAULTS);
        EXPECT_EQ(page->IsPageDirty(), S_OK);
        ASSERT_EQ(host.site.statusChanges.size(), 1u);
        EXPECT_EQ(host.site.statusChanges[0], static_cast<DWORD>(PROPPAGESTATUS_DIRTY));
        ExpectCurrent(kDefaults[0], kDefaults[1], kDefaults[2]);
    }
    // Changes the Default slot alone, so the reset below can be told apart from one that uses
    // built-in values: Current must become 0x0400, not 0xFCFF.
    ASSERT_EQ(settings->SetParameter(kVideoOutput, 0x0400, kSlotDefault), S_OK);
    {
        lmpages::PageHost host(page, filter);
        ASSERT_EQ(host.Result(), S_OK);
        host.Click(IDC_RESET_DEFAULTS);
        EXPECT_EQ(Current(kVideoOutput), 0x0400u);
        // 0x0400 is one of the two bits in YUY2's 0x0C00, and one is enough to show the box
        // checked. It also counts as a YUV output, so the advanced-display box stays enabled.
        EXPECT_TRUE(host.Checked(IDC_OUTPUT_YUY2));
        EXPECT_FALSE(host.Checked(IDC_OUTPUT_UYVY));
        EXPECT_FALSE(host.Checked(IDC_OUTPUT_YV12));
        EXPECT_TRUE(host.Enabled(IDC_ADVANCED_DISPLAY));
        EXPECT_EQ(page->Apply(), S_OK);
    }
    DWORD value = 0;
    EXPECT_TRUE(lmpages::ReadSetting("VideoOutput", &value) && value == 0x0400) << value;
    page->Release();
}

TEST_F(Pages, ObjectThatIsNotTheDecoderIsRefused) {
    // A null renderer is a real filter without the decoder's settings interface, so SetObjects
    // fails on the interface query and not on a bad pointer.
    IUnknown* renderer = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&renderer)),
              S_OK);
    IPropertyPage* page = NewPage(CLSID_LumettaParametersPage);
    ASSERT_NE(page, nullptr);
    // The site lives on the stack. SetPageSite(nullptr) below makes the page drop it before it
    // goes out of scope.
    lmpages::TestPageSite site;
    EXPECT_EQ(page->SetPageSite(&site), S_OK);
    EXPECT_EQ(page->SetObjects(1, &renderer), E_NOINTERFACE);
    // Without an object there is nothing to apply.
    EXPECT_EQ(page->Apply(), E_UNEXPECTED);
    EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
    page->Release();
    renderer->Release();
}

// The decoder's output types, by subtype and format type.
std::vector<std::pair<GUID, GUID>> OutputTypes(IBaseFilter* filter) {
    std::vector<std::pair<GUID, GUID>> types;
    // A missing pin or a failed enumeration yields an empty list, which the callers' size checks
    // report.
    IPin* output = FindPin(filter, PINDIR_OUTPUT);
    if (!output)
        return types;
    IEnumMediaTypes* list = nullptr;
    if (SUCCEEDED(output->EnumMediaTypes(&list)) && list) {
        AM_MEDIA_TYPE* type = nullptr;
        while (list->Next(1, &type, nullptr) == S_OK) {
            // Both GUIDs are copied first, because the media type, its format block and any
            // attached object belong to the caller and are freed in each round.
            types.emplace_back(type->subtype, type->formattype);
            if (type->pbFormat)
                CoTaskMemFree(type->pbFormat);
            if (type->pUnk)
                type->pUnk->Release();
            CoTaskMemFree(type);
        }
        list->Release();
    }
    output->Release();
    return types;
}

TEST_F(Pages, ConnectedFilterWarnsOnApplyAndOffersTheNewTypes) {
    // The test source's MPEG-2 video connected to the decoder's input.
    TestGraph graph;
    ASSERT_EQ(graph.Create(), S_OK);
    ASSERT_EQ(graph.source->LoadFile(StreamPath("avi_qm2v_ipb.avi")), S_OK);
    ASSERT_EQ(graph.graph->AddFilter(filter, L"Decoder"), S_OK);
    IPin* out = FindPin(graph.source, PINDIR_OUTPUT);
    IPin* in = FindPin(filter, PINDIR_INPUT);
    // ConnectDirect joins these two pins without intermediate filters; the null type leaves the
    // choice of format to them. The connection does not need the local pin references released
    // next.
    ASSERT_EQ(graph.graph->ConnectDirect(out, in, nullptr), S_OK);
    out->Release();
    in->Release();
    EXPECT_EQ(OutputTypes(filter).size(), 18u);

    IPropertyPage* page = NewPage(CLSID_LumettaParametersPage);
    ASSERT_NE(page, nullptr);
    {
        lmpages::PageHost host(page, filter);
        ASSERT_EQ(host.Result(), S_OK);
        host.Click(IDC_OUTPUT_YUY2);
        // The next type list already lacks both YUY2 types.
        const auto types = OutputTypes(filter);
        // 18 types less the two for YUY2. The click alone changes the list, before Apply, because
        // it already altered the Current slot.
        EXPECT_EQ(types.size(), 16u);
        for (const auto& type : types)
            EXPECT_FALSE(type.first == MEDIASUBTYPE_YUY2);

        lmpages::WarningWatcher warnings;
        EXPECT_EQ(page->Apply(), S_OK);
        // The same YUY2 change gave no warning on the unconnected filter; the connection makes the
        // difference.
        EXPECT_EQ(warnings.Count(), 1);
        EXPECT_EQ(warnings.text,
                  L"You must restart the application for these changes to take effect.");
        // A child cannot own a window: the box belongs to the page's top-level window.
        EXPECT_EQ(warnings.owner, GetAncestor(host.Dialog(), GA_ROOT));
        ExpectStored(0xD, 0xF0FF, 0x80000000);
    }
    page->Release();
    // The filter belongs to the fixture, so it leaves the graph before TearDown drops the
    // fixture's references.
    graph.graph->RemoveFilter(filter);
}

} // namespace
