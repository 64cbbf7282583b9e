// The decoder module as a COM server seen from another process: creation by
// class identifier, the filter's interfaces, its decoder capabilities, the
// class objects and DllCanUnloadNow, and aggregation.
#include <initguid.h> // first: defines the decoder module's identifiers here

#include "ivideodecodersettings.h"

#include <gtest/gtest.h>

#include "guids.h"
#include "registration.h"

namespace {

// Both routes to the module use this path. SetUpTestSuite registers it, so that Create can go
// through CoCreateInstance by class identifier; ModuleClassObject, CreateFromModule and
// ModuleCanUnloadNow are handed the path itself.
const std::string kModule = ModulePath("lmvdec.ax");
// {0F0E0D0C-0B0A-0908-0706-050403020100}: no class of the module.
const CLSID kUnknownClass = {0x0F0E0D0C, 0x0B0A, 0x0908, {0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00}};

// Registration is done once for the suite, COM is opened and closed around each test. A test has
// to release its interfaces before its body ends, because TearDown closes COM right after it.
class Server : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(RunRegsvr32(kModule), 0); }
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }

    // Hands the caller a reference it must release. A failure is recorded with EXPECT, since
    // ASSERT cannot be used in a function that returns a value; the result is then null and the
    // caller has to test it.
    static IBaseFilter* Create() {
        IBaseFilter* filter = nullptr;
        EXPECT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_LumettaVideoDecoder, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
        return filter;
    }
};

// COM requires one object to give the same IUnknown pointer whichever interface is asked, so two
// equal results mean one object. The reference is dropped before returning: the pointer serves for
// comparison while the caller still holds the object, and must not be released again.
IUnknown* Identity(IUnknown* p) {
    IUnknown* unknown = nullptr;
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (unknown)
        unknown->Release();
    return unknown;
}

TEST_F(Server, InterfacesOfTheFilter) {
    IBaseFilter* filter = Create();
    ASSERT_NE(filter, nullptr);
    IUnknown* self = Identity(filter);
    for (const IID* iid : {&IID_ISpecifyPropertyPages, &IID_IVideoDecoderSettings, &IID_IAMDecoderCaps,
                           &IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist, &IID_IUnknown}) {
        IUnknown* p = nullptr;
        EXPECT_EQ(filter->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Identity(p), self);
        p->Release();
    }
    for (const IID* iid : {&IID_IDispatch, &IID_IPin, &IID_IPropertyPage}) {
        // Starts at a non-null value, so the null check below proves that a refused query clears
        // the caller's pointer.
        IUnknown* p = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(filter->QueryInterface(*iid, reinterpret_cast<void**>(&p)), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
    }

    CLSID clsid = {};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_LumettaVideoDecoder);
    FILTER_INFO info = {};
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Halvorn MPEG-2 Video Decoder");
    // No graph has been joined yet, so this call hands out no graph reference to release.
    EXPECT_EQ(info.pGraph, nullptr);

    // Two pins, "XForm In" then "XForm Out".
    IEnumPins* pins = nullptr;
    ASSERT_EQ(filter->EnumPins(&pins), S_OK);
    IPin* pin[3] = {};
    ULONG count = 0;
    // Asking for three pins when there are two gives S_FALSE with a count of 2, which also shows
    // that there is no third pin.
    EXPECT_EQ(pins->Next(3, pin, &count), S_FALSE);
    ASSERT_EQ(count, 2u);
    const wchar_t* names[2] = {L"XForm In", L"XForm Out"};
    for (int i = 0; i < 2; ++i) {
        PIN_INFO p = {};
        ASSERT_EQ(pin[i]->QueryPinInfo(&p), S_OK);
        EXPECT_STREQ(p.achName, names[i]);
        EXPECT_EQ(p.dir, i == 0 ? PINDIR_INPUT : PINDIR_OUTPUT);
        EXPECT_EQ(p.pFilter, filter);
        // QueryPinInfo adds a reference to the filter it names; without this release the filter
        // would outlive the test.
        p.pFilter->Release();
        pin[i]->Release();
    }
    pins->Release();

    ISpecifyPropertyPages* specify = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)), S_OK);
    EXPECT_EQ(specify->GetPages(nullptr), E_INVALIDARG);
    CAUUID pages = {};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 2u);
    EXPECT_EQ(pages.pElems[0], CLSID_LumettaParametersPage);
    EXPECT_EQ(pages.pElems[1], CLSID_LumettaAboutPage);
    // GetPages allocates the array with the COM task allocator and leaves it to the caller to
    // free.
    CoTaskMemFree(pages.pElems);
    specify->Release();

    IAMDecoderCaps* caps = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IAMDecoderCaps, reinterpret_cast<void**>(&caps)), S_OK);
    struct Cap {
        DWORD index, value;
    };
    // An index the decoder has no entry for, here 0 and 77, is not an error: the call still
    // succeeds and reports the capability as unsupported.
    for (const Cap& c : {Cap{AM_QUERY_DECODER_VMR_SUPPORT, DECODER_CAP_SUPPORTED},
                         Cap{AM_QUERY_DECODER_DXVA_1_SUPPORT, DECODER_CAP_NOTSUPPORTED},
                         Cap{AM_QUERY_DECODER_DVD_SUPPORT, DECODER_CAP_SUPPORTED},
                         Cap{AM_QUERY_DECODER_ATSC_SD_SUPPORT, DECODER_CAP_SUPPORTED},
                         Cap{AM_QUERY_DECODER_ATSC_HD_SUPPORT, DECODER_CAP_NOTSUPPORTED}, Cap{0, DECODER_CAP_NOTSUPPORTED},
                         Cap{77, DECODER_CAP_NOTSUPPORTED}}) {
        // A value that is no expected answer, so a call that returned S_OK without writing would
        // be noticed.
        DWORD value = 0xDEAD;
        EXPECT_EQ(caps->GetDecoderCaps(c.index, &value), S_OK);
        EXPECT_EQ(value, c.value) << "capability " << c.index;
    }
    EXPECT_EQ(caps->GetDecoderCaps(1, nullptr), E_POINTER);
    caps->Release();

    // The graph's name replaces the filter's own.
    IFilterGraph* graph = nullptr;
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                                              reinterpret_cast<void**>(&graph)));
    ASSERT_HRESULT_SUCCEEDED(graph->AddFilter(filter, L"Decoder One"));
    // Unlike the first query, this one returns a counted graph pointer, which is released below.
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Decoder One");
    EXPECT_EQ(info.pGraph, graph);
    if (info.pGraph)
        info.pGraph->Release();
    // Leaving the graph drops the graph's reference to the filter, so the last Release below is
    // the one that ends it.
    graph->RemoveFilter(filter);
    graph->Release();
    filter->Release();
}

TEST_F(Server, ClassObjectsAndUnloading) {
    // Non-null at first, so the first pass shows that a refused request clears the pointer.
    void* p = reinterpret_cast<void*>(1);
    for (const CLSID* clsid : {&CLSID_LumettaVideoDecoder, &kUnknownClass}) {
        // The interface is judged before the class: even the unknown class answers E_NOINTERFACE
        // for IDispatch. Asked for IClassFactory, the same class gets CLASS_E_CLASSNOTAVAILABLE
        // below.
        EXPECT_EQ(ModuleClassObject(kModule, *clsid, IID_IDispatch, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(ModuleClassObject(kModule, kUnknownClass, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    // S_OK means nothing holds the module. Each later check depends on what has been released by
    // then, so the order of the steps below matters.
    EXPECT_EQ(ModuleCanUnloadNow(kModule), S_OK);

    // Objects and factories keep the module; so does a server lock.
    IClassFactory* factory = nullptr;
    ASSERT_EQ(ModuleClassObject(kModule, CLSID_LumettaVideoDecoder, IID_IUnknown, reinterpret_cast<void**>(&factory)), S_OK);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    // The factory is gone, but the filter and the server lock both remain.
    EXPECT_EQ(ModuleCanUnloadNow(kModule), S_FALSE);
    filter->Release();
    EXPECT_EQ(ModuleCanUnloadNow(kModule), S_FALSE); // still locked
    // The lock belongs to the module and not to the factory that took it, so a newly fetched
    // factory can undo it.
    ASSERT_EQ(ModuleClassObject(kModule, CLSID_LumettaVideoDecoder, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    // The factory has to go before the check, as it holds the module too.
    factory->Release();
    EXPECT_EQ(ModuleCanUnloadNow(kModule), S_OK);

    // The page classes: objects answering IPropertyPage once the pages
    // exist, "class not available" until then.
    for (const CLSID* page : {&CLSID_LumettaParametersPage, &CLSID_LumettaAboutPage}) {
        IUnknown* object = nullptr;
        const HRESULT hr = CreateFromModule(kModule, *page, IID_IUnknown, reinterpret_cast<void**>(&object));
        if (hr == CLASS_E_CLASSNOTAVAILABLE) {
            EXPECT_EQ(object, nullptr);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        IPropertyPage* pp = nullptr;
        EXPECT_EQ(object->QueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&pp)), S_OK);
        if (pp)
            pp->Release();
        object->Release();
    }
    EXPECT_EQ(ModuleCanUnloadNow(kModule), S_OK);
}

// An outer object that aggregates the filter and counts its own references.
class Outer : public IUnknown {
public:
    // Answers IUnknown with itself, which makes the outer object the identity of the whole
    // aggregate, and passes other requests to the inner object. Until inner is set, those are
    // refused.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    // Does not delete at zero: the object lives on the test's stack and the count is there to be
    // checked.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
    long refs = 1;
    // The inner object's own IUnknown, whose count is separate from the outer one. The test owns
    // this reference.
    IUnknown* inner = nullptr;
};

TEST_F(Server, AggregatedFilterDelegatesToItsOuterObject) {
    Outer outer;
    IUnknown* inner = nullptr;
    // An aggregated object may be created only through IUnknown, so asking for IBaseFilter
    // together with an outer object has to fail and leave no pointer.
    EXPECT_HRESULT_FAILED(CreateFromModule(kModule, CLSID_LumettaVideoDecoder, IID_IBaseFilter,
                                           reinterpret_cast<void**>(&inner), &outer));
    EXPECT_EQ(inner, nullptr);
    ASSERT_EQ(CreateFromModule(kModule, CLSID_LumettaVideoDecoder, IID_IUnknown, reinterpret_cast<void**>(&inner),
                               &outer),
              S_OK);
    ASSERT_NE(inner, nullptr);
    EXPECT_NE(inner, static_cast<IUnknown*>(&outer));
    // Must be set before the filter is queried: its QueryInterface goes to the outer object, which
    // needs inner to find the other interfaces.
    outer.inner = inner;

    // Interfaces from the inner object count on the outer one.
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    // The outer count began at 1 and the filter pointer adds one. The identity query raises it to
    // 3 and its release brings it back, so the settings pointer makes it 3 again.
    EXPECT_EQ(outer.refs, 2);
    IUnknown* identity = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    IVideoDecoderSettings* settings = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IVideoDecoderSettings, reinterpret_cast<void**>(&settings)), S_OK);
    EXPECT_EQ(outer.refs, 3);
    DWORD value = 0;
    EXPECT_EQ(settings->GetParameter(kVideoOutput, &value, kSlotDefault), S_OK);
    EXPECT_EQ(value, 0xFCFFu);
    settings->Release();
    filter->Release();
    EXPECT_EQ(outer.refs, 1);
    // All outer references are returned, yet the inner object is alive and still keeps the module
    // loaded.
    EXPECT_EQ(ModuleCanUnloadNow(kModule), S_FALSE);
    inner->Release(); // the outer object's own reference to the inner one
    EXPECT_EQ(ModuleCanUnloadNow(kModule), S_OK);
}

} // namespace
