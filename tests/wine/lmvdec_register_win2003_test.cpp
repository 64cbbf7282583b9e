// lmvdec.ax as a file and as a registered COM server: its PE headers,
// exports and imports, and what Wine's regsvr32 writes and removes. Its own
// Windows version keeps its prefix apart, since it unregisters the module.
#include <initguid.h> // first: defines the decoder module's identifiers here

#include "ivideodecodersettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "guids.h"
#include "registration.h"

namespace {

// The mapper's FilterData blob (REGFILTER2 version 2, packed): version,
// merit, pin count, reserved; per pin a 24-byte record ("0pi3", flags,
// instances, type count, medium count, category offset), its 16-byte type
// records ("0ty3", reserved, major and minor GUID offsets) and medium offsets.
struct FilterData {
    DWORD version = 0, merit = 0;
    struct Pin {
        DWORD flags = 0;
        std::vector<std::pair<GUID, GUID>> types;
    };
    std::vector<Pin> pins;

    // Parsing stops with false at the first read past the end or count over its cap. Pins read
    // before that stay in the vector, so the contents mean something only after true. Pins are
    // appended, so a second call on the same object would add to those of the first.
    bool Parse(const BYTE* data, size_t size) {
        // Copies with memcpy because the packed blob promises no alignment for its DWORDs. On
        // failure the target keeps its old value.
        auto dword = [&](size_t at, DWORD* v) {
            if (at + 4 > size)
                return false;
            memcpy(v, data + at, 4);
            return true;
        };
        // A GUID offset counts from the start of the blob, not from the record that holds it, so
        // several type records can point at the same GUID.
        auto guid = [&](DWORD at, GUID* g) {
            if (static_cast<size_t>(at) + sizeof(GUID) > size)
                return false;
            memcpy(g, data + at, sizeof(GUID));
            return true;
        };
        DWORD count = 0;
        if (!dword(0, &version) || !dword(4, &merit) || !dword(8, &count) || count > 16)
            return false;
        // The header is four DWORDs, so the first pin record starts at byte 16. The reserved one
        // at byte 12 is not read.
        size_t at = 16;
        for (DWORD p = 0; p < count; ++p) {
            Pin pin;
            DWORD types = 0, mediums = 0;
            // All fields are read relative to the start of the pin record, so this has to come
            // before at moves on. Instances (+8) and category offset (+20) are skipped.
            if (!dword(at + 4, &pin.flags) || !dword(at + 12, &types) || !dword(at + 16, &mediums) || types > 64)
                return false;
            at += 24;
            // For a first pin with two types and no mediums, the pin record is at 16, the type
            // records at 40 and 56, and the next pin at 72.
            for (DWORD t = 0; t < types; ++t, at += 16) {
                DWORD major = 0, minor = 0;
                std::pair<GUID, GUID> type;
                if (!dword(at + 8, &major) || !dword(at + 12, &minor) || !guid(major, &type.first) ||
                    !guid(minor, &type.second))
                    return false;
                pin.types.push_back(type);
            }
            // Medium offsets are stepped over unread, 4 bytes each: two mediums put the next pin
            // record 8 bytes further on.
            at += 4 * mediums;
            pins.push_back(pin);
        }
        return true;
    }
};

// The lambda takes unsigned char because tolower is undefined for negative values other than EOF,
// which a plain char may hold.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return s;
}

// The PE image as a file, with RVAs resolved through its section table.
struct PeFile {
    std::vector<uint8_t> bytes;
    // Points into bytes, so that vector must not be changed or reallocated while nt is in use. It
    // stays null when the headers do not fit the file.
    const IMAGE_NT_HEADERS32* nt = nullptr;

    // A file that cannot be opened gives an empty vector and so a null nt. The other methods
    // dereference nt unchecked, so callers test it first.
    explicit PeFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bytes.size() < sizeof(IMAGE_DOS_HEADER))
            return;
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
        // e_lfanew is signed, so its sign is tested before the cast to size_t. The PE signature
        // itself is left to the caller to compare.
        if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 ||
            static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS32) > bytes.size())
            return;
        nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes.data() + dos->e_lfanew);
    }
    // Finds the section whose virtual range holds the RVA and rebases it to the file. With
    // VirtualAddress 0x1000 and PointerToRawData 0x400, RVA 0x1234 becomes file offset 0x634. An
    // RVA outside all sections gives null.
    const uint8_t* At(DWORD rva) const {
        const auto* section = IMAGE_FIRST_SECTION(nt);
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
            if (rva >= section->VirtualAddress && rva < section->VirtualAddress + section->Misc.VirtualSize) {
                const size_t offset = rva - section->VirtualAddress + section->PointerToRawData;
                return offset < bytes.size() ? bytes.data() + offset : nullptr;
            }
        }
        return nullptr;
    }
    const char* Text(DWORD rva) const { return reinterpret_cast<const char*>(At(rva)); }
    const IMAGE_DATA_DIRECTORY& Directory(int n) const { return nt->OptionalHeader.DataDirectory[n]; }
};

// A null value name reads the key's default value. Failures come back as marker strings, so a
// failed comparison prints what was missing.
std::string RegistryText(HKEY root, const std::string& path, const char* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    char data[1024] = {};
    // One byte is held back from the zeroed buffer, so the text is terminated even if it was
    // stored without its null. A value that does not fit gives "<no value>".
    DWORD size = sizeof data - 1, type = 0;
    LONG rc = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(data) : "<no value>";
}

bool KeyExists(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The braced GUID text is 38 characters plus the terminator, so 40 is enough. The prefix is six
// characters long, and the unregistration check below cuts it off by that length.
std::string ClsidKey(const CLSID& clsid) {
    wchar_t text[40];
    StringFromGUID2(clsid, text, 40);
    char narrow[40];
    WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    return std::string("CLSID\\") + narrow;
}

class Registration : public testing::Test {
protected:
    // Listed creates the filter mapper through COM, so COM must be up on the test's thread first.
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }

    // The moniker property bag of our filter among those the mapper lists for
    // an input subtype, or null.
    IPropertyBag* Listed(const GUID& subtype) {
        // The lowest merit above MERIT_DO_NOT_USE, so the search leaves out hardly any filter
        // because of its merit.
        const DWORD merit = MERIT_DO_NOT_USE + 1;
        IFilterMapper2* mapper = nullptr;
        if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                    reinterpret_cast<void**>(&mapper))))
            return nullptr;
        const GUID types[2] = {MEDIATYPE_Video, subtype};
        IEnumMoniker* monikers = nullptr;
        // Asks for filters with an input pin that takes the one major and subtype pair in types.
        // Nothing is required of the output, and the match need not be exact.
        HRESULT hr = mapper->EnumMatchingFilters(&monikers, 0, FALSE, merit, TRUE, 1, types, nullptr, nullptr,
                                                 FALSE, FALSE, 0, nullptr, nullptr, nullptr);
        mapper->Release();
        if (FAILED(hr) || !monikers)
            return nullptr;
        IPropertyBag* found = nullptr;
        IMoniker* moniker = nullptr;
        // Stops at the first match. The matching bag keeps its reference and passes to the caller,
        // who must release it; other bags are released in the loop.
        while (!found && monikers->Next(1, &moniker, nullptr) == S_OK) {
            IPropertyBag* bag = nullptr;
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
                VARIANT v;
                VariantInit(&v);
                if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR) {
                    CLSID clsid = {};
                    // The property is text, so it is turned back into a CLSID; comparing strings
                    // would depend on letter case.
                    if (SUCCEEDED(CLSIDFromString(v.bstrVal, &clsid)) && clsid == CLSID_LumettaVideoDecoder)
                        found = bag;
                }
                VariantClear(&v);
                if (!found)
                    bag->Release();
            }
            moniker->Release();
        }
        monikers->Release();
        return found;
    }
};

TEST_F(Registration, ModuleIsAPe32DllWithExactlyTheFourExports) {
    PeFile pe(ModulePath("lmvdec.ax"));
    // Must stop the test here, since everything below reads through nt.
    ASSERT_NE(pe.nt, nullptr) << "not a PE file";
    EXPECT_EQ(pe.nt->Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
    EXPECT_EQ(pe.nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(pe.nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    EXPECT_TRUE(pe.nt->FileHeader.Characteristics & IMAGE_FILE_DLL);

    const IMAGE_DATA_DIRECTORY& exportDir = pe.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(pe.At(exportDir.VirtualAddress));
    ASSERT_NE(exports, nullptr);
    std::set<std::string> names;
    // AddressOfNames leads to an array of RVAs, each of which must be resolved again to reach its
    // string.
    const auto* nameRvas = reinterpret_cast<const DWORD*>(pe.At(exports->AddressOfNames));
    for (DWORD i = 0; nameRvas && i < exports->NumberOfNames; ++i)
        names.insert(pe.Text(nameRvas[i]));
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"}));
    // Counts the address table, so an extra function exported by ordinal alone, which has no entry
    // in names, is caught too.
    EXPECT_EQ(exports->NumberOfFunctions, 4u);

    // The full list of permitted imports: the module need not use them all, but any other DLL
    // fails the test. Names are compared in lower case because import tables differ in their
    // spelling.
    const std::set<std::string> windows = {"advapi32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
                                           "ole32.dll",    "oleaut32.dll", "user32.dll"};
    const IMAGE_DATA_DIRECTORY& importDir = pe.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    const auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(pe.At(importDir.VirtualAddress));
    ASSERT_NE(import, nullptr);
    int count = 0;
    // The import table has no count; a descriptor whose Name is zero ends it.
    for (; import->Name; ++import, ++count)
        EXPECT_TRUE(windows.count(Lower(pe.Text(import->Name)))) << "imports " << pe.Text(import->Name);
    // Without this an empty import table would pass, as the loop would check nothing.
    EXPECT_GT(count, 0);
}

TEST_F(Registration, Regsvr32RegistersClassesAndFilterThenRemovesThem) {
    const std::string path = ModulePath("lmvdec.ax");
    // All later steps build on this one registration, so their order matters: the listing and
    // description are read before the module is unregistered.
    ASSERT_EQ(RunRegsvr32(path), 0);

    struct Class {
        const CLSID* clsid;
        const char* name;
    };
    const Class classes[] = {{&CLSID_LumettaVideoDecoder, "Halvorn MPEG-2 Video Decoder"},
                             {&CLSID_LumettaParametersPage, "Lumetta Video Decoder Parameters Page"},
                             {&CLSID_LumettaAboutPage, "Lumetta Video Decoder About Page"}};
    for (const Class& c : classes) {
        const std::string key = ClsidKey(*c.clsid);
        EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, key, nullptr), c.name);
        // Compared without regard to case, as Windows paths are.
        EXPECT_EQ(Lower(RegistryText(HKEY_CLASSES_ROOT, key + "\\InprocServer32", nullptr)), Lower(path));
        EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel"), "Both");
    }

    // The mapper lists the filter for its input subtypes. (Its merit is read
    // from the description below: the mapper also applies the merit of the
    // filter's category, which is below MERIT_PREFERRED.)
    for (const GUID& subtype : {MEDIASUBTYPE_MPEG2_VIDEO, FourccSubtype(MAKEFOURCC('Q', 'M', '2', 'V')),
                                FourccSubtype(MAKEFOURCC('P', 'I', 'M', '2')), MEDIASUBTYPE_MPEG1Payload}) {
        IPropertyBag* bag = Listed(subtype);
        ASSERT_NE(bag, nullptr) << "not listed";
        VARIANT name;
        VariantInit(&name);
        EXPECT_HRESULT_SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr));
        EXPECT_EQ(name.vt, VT_BSTR);
        // bstrVal may be read only when the variant really holds a string.
        if (name.vt == VT_BSTR) {
            EXPECT_STREQ(name.bstrVal, L"Halvorn MPEG-2 Video Decoder");
        }
        VariantClear(&name);
        bag->Release();
    }
    // The negative case: YUY2 is no input type of the filter, so being listed above depends on the
    // subtype asked for.
    EXPECT_EQ(Listed(MEDIASUBTYPE_YUY2), nullptr);

    // Its description: merit and the two pins.
    IPropertyBag* bag = Listed(MEDIASUBTYPE_MPEG2_VIDEO);
    ASSERT_NE(bag, nullptr);
    VARIANT data;
    VariantInit(&data);
    ASSERT_HRESULT_SUCCEEDED(bag->Read(L"FilterData", &data, nullptr));
    bag->Release();
    ASSERT_EQ(data.vt, VT_ARRAY | VT_UI1);
    BYTE* raw = nullptr;
    ASSERT_HRESULT_SUCCEEDED(SafeArrayAccessData(data.parray, reinterpret_cast<void**>(&raw)));
    FilterData filter;
    // Parse copies what it needs, so the array can be unlocked and freed before the checks. The
    // result is kept in a variable so that a failed parse does not skip that cleanup.
    const bool parsed = filter.Parse(raw, data.parray->rgsabound[0].cElements);
    SafeArrayUnaccessData(data.parray);
    VariantClear(&data);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(filter.version, 2u);
    EXPECT_EQ(filter.merit, static_cast<DWORD>(MERIT_PREFERRED));
    ASSERT_EQ(filter.pins.size(), 2u);
    // Pin 0 is the input, pin 1 the output; the order comes from the registered data.
    EXPECT_EQ(filter.pins[0].flags, static_cast<DWORD>(REG_PINFLAG_B_RENDERER));
    EXPECT_EQ(filter.pins[1].flags, static_cast<DWORD>(REG_PINFLAG_B_OUTPUT));
    ASSERT_EQ(filter.pins[0].types.size(), 5u);
    EXPECT_EQ(filter.pins[0].types[0].first, MEDIATYPE_Video);
    EXPECT_EQ(filter.pins[0].types[0].second, MEDIASUBTYPE_MPEG2_VIDEO);
    ASSERT_EQ(filter.pins[1].types.size(), 1u);
    EXPECT_EQ(filter.pins[1].types[0].first, MEDIATYPE_Video);
    // The all-zero GUID: the output pin is registered without a particular subtype.
    EXPECT_EQ(filter.pins[1].types[0].second, GUID{});

    ASSERT_EQ(RunRegsvr32(path, true), 0);
    for (const Class& c : classes)
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClsidKey(*c.clsid))) << c.name;
    // Instance keys are named by the braced CLSID alone, so substr(6) drops the leading "CLSID\"
    // from ClsidKey's result.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" +
                                                  ClsidKey(CLSID_LumettaVideoDecoder).substr(6)));
    EXPECT_EQ(Listed(MEDIASUBTYPE_MPEG2_VIDEO), nullptr);
    // Unregistering what is not registered succeeds too.
    EXPECT_EQ(RunRegsvr32(path, true), 0);
}

} // namespace
