// The decoder filter's property pages: Parameters edits the three settings
// (changes reach the filter's Current slots at once and its registry values
// on Apply; closing without Apply undoes them), About shows the product.
#pragma once

#include "ivideodecodersettings.h"
#include "proppage.h"

class ParametersPage : public CBasePropertyPage {
public:
    ParametersPage(LPUNKNOWN outer, HRESULT* hr);
    ~ParametersPage() override;

    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnCheckBox(int id, HWND control);
    void OnResetToDefault();
    // Puts the edited values into the controls.
    void ShowValues();
    // Enables and checks the advanced-display box from the edited output
    // value; clears bit 31 (in the filter too) where the box cannot apply.
    void UpdateAdvancedDisplay();
    void ClearAdvancedDisplay();
    bool FilterConnected() const;

    IBaseFilter* m_filter = nullptr;
    IVideoDecoderSettings* m_settings = nullptr;
    DWORD m_saved[3] = {};  // Current values at OnConnect, or as last applied
    DWORD m_edited[3] = {}; // the values the page shows
};

class AboutPage : public CBasePropertyPage {
public:
    AboutPage(LPUNKNOWN outer, HRESULT* hr);
};

// Creation functions of the module's class table.
CUnknown* WINAPI CreateParametersPage(LPUNKNOWN outer, HRESULT* hr);
CUnknown* WINAPI CreateAboutPage(LPUNKNOWN outer, HRESULT* hr);
