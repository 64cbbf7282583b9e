/*
 * Edits three bit-mask settings of a connected filter through check boxes, keeping one copy as
 * last applied and one as shown. OnConnect fills both copies from the filter's Current slots. A
 * click or a reset changes the shown copy and the Current slots at once, and OnApplyChanges writes
 * the shown copy to the Stored slots and makes it the new baseline. OnDisconnect puts the baseline
 * back into the Current slots, so edits that were not applied vanish. The advanced-display bit
 * depends on the output boxes, so it is worked out again whenever those change or the values are
 * shown.
 */
#include "pages.h"

#include <new>

#include "pageids.h"
#include "xp_osversion.h"

namespace {

const DWORD kAdvancedDisplay = 0x80000000; // VideoOutput
const DWORD kFrameDropping = 0x80000000;   // VideoQuality
const DWORD kYuvOutputs = 0xFC00;          // YUY2, UYVY, YV12 in both header forms

// Ties one check box to the bits it switches in one of the three values; kind is also the index
// into m_saved and m_edited.
struct CheckBoxBits {
    int id;
    LONG kind;
    DWORD bits;
};

const CheckBoxBits kCheckBoxes[] = {
    {IDC_INPUT_MPEG1, kVideoInput, 0x2},
    {IDC_INPUT_MPEG2, kVideoInput, 0x1},
    {IDC_INPUT_QM2V, kVideoInput, 0x4},
    {IDC_INPUT_PIM2, kVideoInput, 0x8},
    {IDC_OUTPUT_YUY2, kVideoOutput, 0x0C00},
    {IDC_OUTPUT_UYVY, kVideoOutput, 0x3000},
    {IDC_OUTPUT_YV12, kVideoOutput, 0xC000},
    {IDC_ADVANCED_DISPLAY, kVideoOutput, kAdvancedDisplay},
    {IDC_DROP_FRAMES, kVideoQuality, kFrameDropping},
};

// A version query that throws counts as "not NT 4.0", which leaves the advanced-display box
// usable.
bool RunningOnNT4() {
    try {
        return CxOsVersion().IsWinNT4();
    } catch (...) {
        return false;
    }
}

// The caller may pass a null hr: a local then takes its place, so the out-of-memory path can write
// through it. Allocation failure gives a null page with E_OUTOFMEMORY instead of an exception.
template <class Page> CUnknown* CreatePage(LPUNKNOWN outer, HRESULT* hr) {
    HRESULT ignored = S_OK;
    if (!hr)
        hr = &ignored;
    CUnknown* page = new (std::nothrow) Page(outer, hr);
    if (!page)
        *hr = E_OUTOFMEMORY;
    return page;
}

} // namespace

ParametersPage::ParametersPage(LPUNKNOWN outer, HRESULT*)
    : CBasePropertyPage("Lumetta Video Decoder Parameters Property Page", outer,
                        IDD_PARAMETERS_PAGE, IDS_PARAMETERS_TITLE) {}

ParametersPage::~ParametersPage() {
    // A frame may release the page without SetObjects(0) (Wine's does, on
    // OK and Cancel alike): the page is closed without applying, so the
    // filter gets back its values here.
    OnDisconnect();
}

// Takes one reference each to the filter and its settings interface, which OnDisconnect releases.
// A pointer already held is kept, so a repeated call does not leak a reference but does read the
// values again. If the second query fails, the filter reference stays until OnDisconnect or the
// destructor.
HRESULT ParametersPage::OnConnect(IUnknown* object) {
    if (!object)
        return E_POINTER;
    if (!m_filter) {
        if (FAILED(object->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&m_filter))) ||
            !m_filter) {
            m_filter = nullptr;
            return E_NOINTERFACE;
        }
    }
    if (!m_settings) {
        if (FAILED(object->QueryInterface(IID_IVideoDecoderSettings,
                                          reinterpret_cast<void**>(&m_settings))) ||
            !m_settings) {
            m_settings = nullptr;
            return E_NOINTERFACE;
        }
    }
    for (LONG kind = kVideoInput; kind <= kVideoQuality; ++kind) {
        // Starting at 0 gives both copies a defined value even if the call below writes nothing.
        DWORD value = 0;
        m_settings->GetParameter(kind, &value, kSlotCurrent);
        m_saved[kind] = value;
        m_edited[kind] = value;
    }
    return S_OK;
}

// Both pointers are null afterwards, so the destructor's call after a normal disconnect does
// nothing. After an apply the two copies are equal, and any write-back then only repeats the
// applied values.
HRESULT ParametersPage::OnDisconnect() {
    HRESULT hr = S_OK;
    if (m_settings) {
        // Closed without applying: the filter gets back the values it had.
        // Showing the page alone may have cleared the advanced-display bit
        // (RGB only, or NT 4.0) without making the page dirty; that is undone
        // as well.
        bool changed = m_bDirty != FALSE;
        for (LONG kind = kVideoInput; kind <= kVideoQuality; ++kind)
            changed = changed || m_edited[kind] != m_saved[kind];
        if (changed) {
            for (LONG kind = kVideoInput; kind <= kVideoQuality; ++kind) {
                m_edited[kind] = m_saved[kind];
                hr = m_settings->SetParameter(kind, m_saved[kind], kSlotCurrent);
            }
        }
        m_settings->Release();
        m_settings = nullptr;
    }
    if (m_filter) {
        m_filter->Release();
        m_filter = nullptr;
    }
    return hr;
}

HRESULT ParametersPage::OnActivate() {
    ShowValues();
    return S_OK;
}

// Nothing to collect from the controls: OnCheckBox has already moved each click into m_edited.
HRESULT ParametersPage::OnDeactivate() { return S_OK; }

// Walks the pins until one has a peer. ConnectedTo and Next both hand over a reference, hence the
// two releases inside the loop; a failed enumeration counts as not connected.
bool ParametersPage::FilterConnected() const {
    if (!m_filter)
        return false;
    IEnumPins* pins = nullptr;
    if (FAILED(m_filter->EnumPins(&pins)) || !pins)
        return false;
    bool connected = false;
    IPin* pin = nullptr;
    while (!connected && pins->Next(1, &pin, nullptr) == S_OK) {
        IPin* peer = nullptr;
        if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
            connected = true;
            peer->Release();
        }
        pin->Release();
    }
    pins->Release();
    return connected;
}

// Writes only the Stored slots, because the Current ones already follow the edits. m_saved moves
// forward after all three writes succeed, so after a failure OnDisconnect still restores the
// earlier values.
HRESULT ParametersPage::OnApplyChanges() {
    if (!m_settings)
        return E_UNEXPECTED;
    if (FilterConnected())
        MessageBoxW(m_hwnd, L"You must restart the application for these changes to take effect.",
                    L"Lumetta Warning", MB_OK | MB_ICONWARNING);
    for (LONG kind = kVideoInput; kind <= kVideoQuality; ++kind) {
        const HRESULT hr = m_settings->SetParameter(kind, m_edited[kind], kSlotStored);
        if (FAILED(hr))
            return hr;
    }
    for (LONG kind = kVideoInput; kind <= kVideoQuality; ++kind)
        m_saved[kind] = m_edited[kind];
    return S_OK;
}

INT_PTR ParametersPage::OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        const int id = LOWORD(wParam);
        // Relies on the control identifiers from IDC_INPUT_MPEG1 (1003) to IDC_RESET_DEFAULTS
        // (1012) being contiguous; a new check box needs a number in this range and a row in
        // kCheckBoxes.
        if (id >= IDC_INPUT_MPEG1 && id <= IDC_RESET_DEFAULTS) {
            if (id == IDC_RESET_DEFAULTS)
                OnResetToDefault();
            else
                OnCheckBox(id, reinterpret_cast<HWND>(lParam));
            return 1;
        }
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, message, wParam, lParam);
}

void ParametersPage::OnCheckBox(int id, HWND control) {
    if (!m_settings)
        return;
    for (const CheckBoxBits& box : kCheckBoxes) {
        if (box.id != id)
            continue;
        // The whole group of bits is set or cleared together: unchecking YUY2 turns 0xFC00 into
        // 0xF000.
        if (SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED)
            m_edited[box.kind] |= box.bits;
        else
            m_edited[box.kind] &= ~box.bits;
        m_settings->SetParameter(box.kind, m_edited[box.kind], kSlotCurrent);
        // An output box may be the last one left or the first one back, which decides whether
        // advanced display can apply. This runs after the value is stored because it reads
        // m_edited and may write the filter again.
        if (id == IDC_OUTPUT_YUY2 || id == IDC_OUTPUT_UYVY || id == IDC_OUTPUT_YV12)
            UpdateAdvancedDisplay();
        SetDirty();
        return;
    }
}

void ParametersPage::OnResetToDefault() {
    if (!m_settings)
        return;
    for (LONG kind = kVideoInput; kind <= kVideoQuality; ++kind) {
        DWORD value = 0;
        m_settings->GetParameter(kind, &value, kSlotDefault);
        m_settings->SetParameter(kind, value, kSlotCurrent);
    }
    // Reads the values back instead of reusing the defaults, so the page shows what the filter now
    // reports. The Stored slots stay unchanged until Apply.
    for (LONG kind = kVideoInput; kind <= kVideoQuality; ++kind) {
        DWORD value = 0;
        m_settings->GetParameter(kind, &value, kSlotCurrent);
        m_edited[kind] = value;
    }
    ShowValues();
    SetDirty();
}

void ParametersPage::ShowValues() {
    if (!m_hwnd)
        return;
    const auto check = [this](int id, bool on) {
        CheckDlgButton(m_hwnd, id, on ? BST_CHECKED : BST_UNCHECKED);
    };
    check(IDC_INPUT_MPEG1, m_edited[kVideoInput] & 0x2);
    check(IDC_INPUT_MPEG2, m_edited[kVideoInput] & 0x1);
    check(IDC_INPUT_QM2V, m_edited[kVideoInput] & 0x4);
    check(IDC_INPUT_PIM2, m_edited[kVideoInput] & 0x8);
    // Either bit of a pair is enough to show the box checked: 0x0400 alone shows YUY2 as on.
    check(IDC_OUTPUT_YUY2, m_edited[kVideoOutput] & 0x0C00);
    check(IDC_OUTPUT_UYVY, m_edited[kVideoOutput] & 0x3000);
    check(IDC_OUTPUT_YV12, m_edited[kVideoOutput] & 0xC000);
    UpdateAdvancedDisplay();
    check(IDC_DROP_FRAMES, m_edited[kVideoQuality] & kFrameDropping);
}

// Does not mark the page dirty; OnDisconnect finds this change by comparing m_edited with m_saved.
// The value is cleared even when there is no window to update.
void ParametersPage::ClearAdvancedDisplay() {
    m_edited[kVideoOutput] &= ~kAdvancedDisplay;
    if (m_settings)
        m_settings->SetParameter(kVideoOutput, m_edited[kVideoOutput], kSlotCurrent);
    if (m_hwnd) {
        CheckDlgButton(m_hwnd, IDC_ADVANCED_DISPLAY, BST_UNCHECKED);
        EnableWindow(GetDlgItem(m_hwnd, IDC_ADVANCED_DISPLAY), FALSE);
    }
}

void ParametersPage::UpdateAdvancedDisplay() {
    // With 0x80000C00, unchecking YUY2 leaves 0x80000000: no output format remains, so bit 31 goes
    // too and the box is disabled. Checking YUY2 again gives 0x0C00, with the box enabled but
    // unchecked.
    if (RunningOnNT4() || !(m_edited[kVideoOutput] & kYuvOutputs)) {
        ClearAdvancedDisplay();
        return;
    }
    if (m_hwnd) {
        CheckDlgButton(m_hwnd, IDC_ADVANCED_DISPLAY,
                       (m_edited[kVideoOutput] & kAdvancedDisplay) ? BST_CHECKED : BST_UNCHECKED);
        EnableWindow(GetDlgItem(m_hwnd, IDC_ADVANCED_DISPLAY), TRUE);
    }
}

AboutPage::AboutPage(LPUNKNOWN outer, HRESULT*)
    : CBasePropertyPage("Lumetta Video Decoder About Property Page", outer, IDD_ABOUT_PAGE,
                        IDS_ABOUT_TITLE) {}

CUnknown* WINAPI CreateParametersPage(LPUNKNOWN outer, HRESULT* hr) {
    return CreatePage<ParametersPage>(outer, hr);
}

CUnknown* WINAPI CreateAboutPage(LPUNKNOWN outer, HRESULT* hr) {
    return CreatePage<AboutPage>(outer, hr);
}
