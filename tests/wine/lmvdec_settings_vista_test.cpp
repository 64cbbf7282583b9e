// The decoder's settings against the prefix's real registry. Its own Windows
// version keeps its prefix apart, since the cases here write the settings key.
#include <initguid.h> // first: defines the decoder module's identifiers here

#include "ivideodecodersettings.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_print.h"
#include "guids.h"
#include "push_source.h"
#include "registration.h"

namespace {

const char kKey[] = "SOFTWARE\\Halvorn\\Lumetta";

// The result is ignored because the key is often absent. RegDeleteKeyA removes the key with its
// values, but not one that has subkeys.
void DeleteKey() { RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey); }

// Creates the key if needed. Type and size are free, so a test can store values of the wrong
// shape. A failed ASSERT leaves only this helper, not the calling test.
void SetValue(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetDword(const char* name, DWORD value) { SetValue(name, REG_DWORD, &value, sizeof value); }

bool ReadDword(const char* name, DWORD* value) {
    // Any type is let through and checked afterwards, so false covers a missing key, a missing
    // value, a wrong type and data over four bytes.
    DWORD size = sizeof *value, type = 0;
    return RegGetValueA(HKEY_LOCAL_MACHINE, kKey, name, RRF_RT_ANY, &type, value, &size) == ERROR_SUCCESS &&
           type == REG_DWORD;
}

MediaFile Stream(const std::string& name) {
    MediaFile file;
    std::string error;
    EXPECT_TRUE(LoadMediaFile(std::string(LM_SOURCE_DIR) + "/tests/streams/data/" + name, file, error)) << error;
    return file;
}

// A decoder made from the module with its input connected to our source
// (pin to pin, no graph needed), so that its offer can be read.
class Decoder {
public:
    // If creation fails, both pointers stay null and a failure is recorded.
    Decoder() {
        EXPECT_HRESULT_SUCCEEDED(CreateFromModule(ModulePath("lmvdec.ax"), CLSID_LumettaVideoDecoder,
                                                  IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
        if (filter)
            filter->QueryInterface(IID_IVideoDecoderSettings, reinterpret_cast<void**>(&settings));
    }
    ~Decoder() {
        // Disconnect acts on one pin only, so both ends are undone, and before any reference is
        // dropped. Without Feed the source and pins are null and are skipped.
        if (input)
            input->Disconnect();
        if (source) {
            source->Output()->Disconnect();
            source->Release();
        }
        for (IPin* p : {input, output})
            if (p)
                p->Release();
        if (settings)
            settings->Release();
        if (filter)
            filter->Release();
    }
    DWORD Get(LONG kind, LONG slot) {
        // A conspicuous start value, so a call that reports success without writing shows up in
        // the comparison.
        DWORD value = 0xDEADBEEF;
        EXPECT_EQ(settings->GetParameter(kind, &value, slot), S_OK);
        return value;
    }
    // Connects once, on first need; later calls return at once. Tests that only read settings
    // never load a stream.
    void Feed() {
        if (source)
            return;
        source = PushSource::Create(StreamType(Stream("m2v_prog_ipb.m2v")));
        source->AddRef();
        input = Pin(0);
        output = Pin(1);
        ASSERT_EQ(source->Output()->Connect(input, nullptr), S_OK);
    }
    // The output types on offer, in order.
    std::vector<std::string> Offer() {
        // Each call takes a new enumerator on the same connection, so a settings change made in
        // between is visible.
        Feed();
        std::vector<std::string> names;
        IEnumMediaTypes* types = nullptr;
        if (FAILED(output->EnumMediaTypes(&types)))
            return names;
        AM_MEDIA_TYPE* mt = nullptr;
        while (types->Next(1, &mt, nullptr) == S_OK) {
            // Gives names such as "YV12/VideoInfo2": subtype first, then format type.
            names.push_back(GuidName(mt->subtype) + "/" + GuidName(mt->formattype));
            DeleteMediaType(mt);
        }
        types->Release();
        return names;
    }
    // How many of the five input rows' types the input pin accepts.
    int AcceptedInputs() {
        Feed();
        const MediaFile m2v = Stream("m2v_prog_ipb.m2v"), m1v = Stream("m1v_ipb_cif.m1v");
        const MediaFile qm2v = Stream("avi_qm2v_ipb.avi"), pim2 = Stream("avi_pim2_2997.avi");
        int accepted = 0;
        // QueryAccept only asks, so the existing connection is left alone. Each S_OK adds one,
        // giving 0 to 5.
        for (const CMediaType& t : {Mpeg2VideoType(m2v), Mpeg1VideoType(m1v), Mpeg1VideoType(m1v, true),
                                    AviVideoType(qm2v), AviVideoType(pim2)})
            accepted += input->QueryAccept(&t) == S_OK;
        return accepted;
    }

    IBaseFilter* filter = nullptr;
    IVideoDecoderSettings* settings = nullptr;

private:
    // Skips n pins and takes the next, so 0 is the first. The caller owns the reference; the
    // destructor releases it.
    IPin* Pin(int n) {
        IEnumPins* pins = nullptr;
        filter->EnumPins(&pins);
        IPin* pin = nullptr;
        pins->Skip(static_cast<ULONG>(n));
        pins->Next(1, &pin, nullptr);
        pins->Release();
        return pin;
    }
    PushSource* source = nullptr;
    IPin* input = nullptr;
    IPin* output = nullptr;
};

class Settings : public testing::Test {
protected:
    // The key is deleted before as well as after each test, so leftovers of an interrupted run
    // cannot change the defaults. Decoders are locals of the test body and are gone before
    // CoUninitialize.
    void SetUp() override {
        CoInitialize(nullptr);
        DeleteKey();
    }
    void TearDown() override {
        DeleteKey();
        CoUninitialize();
    }
};

TEST_F(Settings, NoKeyGivesTheDefaults) {
    Decoder d;
    ASSERT_NE(d.settings, nullptr);
    // Indexed by kind: input, output, quality. With no key all three slots of a kind hold the same
    // value.
    const DWORD defaults[3] = {13, 0xFCFF, 0x80000000};
    for (LONG kind = 0; kind < 3; ++kind)
        for (LONG slot = 0; slot < 3; ++slot)
            EXPECT_EQ(d.Get(kind, slot), defaults[kind]) << "kind " << kind << " slot " << slot;
    EXPECT_EQ(d.AcceptedInputs(), 3);
    const std::vector<std::string> offer = d.Offer();
    ASSERT_EQ(offer.size(), 18u);
    // Entries 0 and 9 fix the order: YV12 comes first with VideoInfo2 and returns with VideoInfo
    // halfway through the 18.
    EXPECT_EQ(offer[0], "YV12/VideoInfo2");
    EXPECT_EQ(offer[9], "YV12/VideoInfo");
}

TEST_F(Settings, RegistryValuesAreReadAtCreation) {
    SetDword("VideoOutput", 0xFF);
    // 13 | 2 is 15, the default with one more bit set; accepted inputs rise from three to five.
    SetDword("VideoInput", 13 | 2);
    Decoder d;
    // The registry value fills Current and Stored, while Default keeps the built-in one.
    EXPECT_EQ(d.Get(kVideoOutput, kSlotCurrent), 0xFFu);
    EXPECT_EQ(d.Get(kVideoOutput, kSlotStored), 0xFFu);
    EXPECT_EQ(d.Get(kVideoOutput, kSlotDefault), 0xFCFFu);
    EXPECT_EQ(d.AcceptedInputs(), 5);
    const std::vector<std::string> offer = d.Offer();
    ASSERT_EQ(offer.size(), 12u);
    EXPECT_EQ(offer[0], "RGB565/VideoInfo2");
    for (const std::string& t : offer)
        EXPECT_EQ(t.find("YUY2"), std::string::npos) << t;

    // A Current change rebuilds the list at once.
    ASSERT_EQ(d.settings->SetParameter(kVideoOutput, 0x0400, kSlotCurrent), S_OK);
    // The input was connected by the calls above, so the shorter list appears without
    // reconnecting.
    EXPECT_EQ(d.Offer(), std::vector<std::string>{"YUY2/VideoInfo"});
    DWORD stored = 0;
    ASSERT_TRUE(ReadDword("VideoOutput", &stored));
    EXPECT_EQ(stored, 0xFFu); // Current never touches the registry
}

// Size decides, not type: two and eight bytes fall back to the default, while four bytes of
// REG_BINARY are used like a DWORD.
TEST_F(Settings, WrongSizedValuesGiveTheDefaults) {
    const BYTE two[2] = {0x12, 0x34};
    const BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const DWORD binaryQuality = 0x1234;
    SetValue("VideoInput", REG_BINARY, two, sizeof two);
    SetValue("VideoOutput", REG_BINARY, eight, sizeof eight);
    SetValue("VideoQuality", REG_BINARY, &binaryQuality, sizeof binaryQuality); // four bytes: taken
    Decoder d;
    EXPECT_EQ(d.Get(kVideoInput, kSlotStored), 13u);
    EXPECT_EQ(d.Get(kVideoOutput, kSlotStored), 0xFCFFu);
    EXPECT_EQ(d.Get(kVideoQuality, kSlotStored), 0x1234u);
}

TEST_F(Settings, StoredWritesTheRegistryAndLeavesCurrent) {
    Decoder d;
    ASSERT_EQ(d.settings->SetParameter(kVideoQuality, 0, kSlotStored), S_OK);
    // Starts at 1 so that the 0 below can only have come from the registry.
    DWORD value = 1;
    ASSERT_TRUE(ReadDword("VideoQuality", &value));
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(d.Get(kVideoQuality, kSlotCurrent), 0x80000000u);
    EXPECT_EQ(d.Get(kVideoQuality, kSlotStored), 0u);
    // The next filter starts from it.
    Decoder next;
    EXPECT_EQ(next.Get(kVideoQuality, kSlotCurrent), 0u);

    // The Default slot can be set too, but only in memory: Current stays as it was and no registry
    // value appears.
    ASSERT_EQ(d.settings->SetParameter(kVideoOutput, 0x1234, kSlotDefault), S_OK);
    EXPECT_EQ(d.Get(kVideoOutput, kSlotDefault), 0x1234u);
    EXPECT_EQ(d.Get(kVideoOutput, kSlotCurrent), 0xFCFFu);
    EXPECT_FALSE(ReadDword("VideoOutput", &value));
}

TEST_F(Settings, OutOfRangeKindOrSlotIsRefused) {
    Decoder d;
    DWORD value = 7;
    // Just below the valid range 0 to 2, just above it, and far outside.
    for (LONG bad : {-1, 3, 100}) {
        EXPECT_EQ(d.settings->GetParameter(bad, &value, 0), E_INVALIDARG);
        EXPECT_EQ(d.settings->GetParameter(0, &value, bad), E_INVALIDARG);
        EXPECT_EQ(d.settings->SetParameter(bad, 1, 0), E_INVALIDARG);
        EXPECT_EQ(d.settings->SetParameter(0, 1, bad), E_INVALIDARG);
    }
    // Refused reads must leave the caller's variable untouched.
    EXPECT_EQ(value, 7u);
    // 1 is the value the refused writes carried, so no kind may hold it now.
    for (LONG kind = 0; kind < 3; ++kind)
        EXPECT_NE(d.Get(kind, kSlotCurrent), 1u);
    HKEY key = nullptr;
    // SetUp removed the key, so finding it here would mean a refused write had created it.
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
}

// A key the user may read but not write: the values are still read.
TEST_F(Settings, ReadOnlyKeyIsStillRead) {
    // Has to come before the DACL is narrowed, since writing may be refused afterwards.
    SetDword("VideoOutput", 0xFF);
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Everyone: read, delete and change the DACL back; nothing else.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;KRSDWD;;;WD)", SDDL_REVISION_1, &sd,
                                                                     nullptr));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
    RegCloseKey(key);
    LocalFree(sd);

    key = nullptr;
    // Access is checked when a key is opened, so a new open shows whether the DACL is enforced.
    // The result decides whether the write checks below run.
    const LONG full = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key);
    if (key)
        RegCloseKey(key);
    printf("full access to the read-only key: %s\n", full == ERROR_SUCCESS ? "granted (not enforced)" : "refused");

    Decoder d;
    EXPECT_EQ(d.Get(kVideoOutput, kSlotStored), 0xFFu);
    EXPECT_EQ(d.Get(kVideoOutput, kSlotCurrent), 0xFFu);
    if (full != ERROR_SUCCESS) {
        // Writing needs full access: refused, and the slot keeps the value.
        EXPECT_EQ(d.settings->SetParameter(kVideoOutput, 0x0400, kSlotStored), E_UNEXPECTED);
        // The call fails, yet the slot in memory already holds the new 0x0400 and not the 0xFF
        // read at creation.
        EXPECT_EQ(d.Get(kVideoOutput, kSlotStored), 0x0400u);
    }
}

} // namespace
