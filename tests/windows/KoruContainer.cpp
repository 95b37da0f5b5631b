// A test container, as a Windows program: sites the control the way an OLE container such
// as a VB form does (client site first, quick activation with the event sink, persistence
// initialised, windowless in-place activation), draws it into a memory device context,
// reads its class information and enumerates its connection points, then runs Open and a
// purchase through it and takes it down again; last, a site without windowless support
// activates a second control the plain way.
#include <ocidl.h>
#include <olectl.h>

#include "TillSupport.h"

namespace {

constexpr DWORD WAIT_MS = 20000;

// The site: a client site that lets the control activate in place; a windowless one (as a
// VB form's) also offers IOleInPlaceSiteWindowless and counts the activations through it.
class CSite final : public IOleClientSite, public IOleInPlaceSiteWindowless {
public:
    // The flag only changes which interfaces QueryInterface admits to; the windowless methods
    // exist either way.
    explicit CSite(bool windowless) : m_windowless(windowless) {}

    // Plain and windowless calls are counted apart, so a test can tell which way the control took
    // and that it did not use both.
    int activations = 0;
    int deactivations = 0;
    int windowlessActivations = 0;
    int windowlessDeactivations = 0;
    int invalidations = 0;

    // Both bases derive from IUnknown, so a request for IUnknown must always get the same one of
    // the two pointers. IOleInPlaceSiteWindowless inherits from the other in-place interfaces, so
    // its pointer serves for IOleWindow and IOleInPlaceSite too.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
            *object = static_cast<IOleClientSite*>(this);
        } else if (IsEqualIID(iid, IID_IOleInPlaceSite) || IsEqualIID(iid, IID_IOleWindow) ||
                   (m_windowless && (IsEqualIID(iid, IID_IOleInPlaceSiteEx) ||
                                     IsEqualIID(iid, IID_IOleInPlaceSiteWindowless)))) {
            *object = static_cast<IOleInPlaceSiteWindowless*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // The site lives on the stack and is not counted; the fixed values only keep a caller from
    // seeing zero. The control must therefore let go of it, through SetClientSite(nullptr), before
    // the site goes out of scope.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE SaveObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
        *moniker = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
        *container = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // This program creates no window of its own, so the desktop window stands in as the parent.
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
        *window = GetDesktopWindow();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override {
        ++activations;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    // Both pointers are cleared and the call fails, so the control has to activate without a frame
    // or a document window.
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT,
                                               LPRECT, LPOLEINPLACEFRAMEINFO) override {
        *frame = nullptr;
        *document = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override {
        ++deactivations;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

    // IOleInPlaceSiteEx.
    HRESULT STDMETHODCALLTYPE OnInPlaceActivateEx(BOOL* noRedraw, DWORD flags) override {
        // FALSE tells the control that it has to be redrawn after activation; main expects exactly
        // one invalidation by then.
        CHECK(noRedraw != nullptr && flags == ACTIVATE_WINDOWLESS);
        *noRedraw = FALSE;
        ++windowlessActivations;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivateEx(BOOL) override {
        ++windowlessDeactivations;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RequestUIActivate() override { return S_OK; }

    // IOleInPlaceSiteWindowless: the site draws the control and owns capture and focus.
    HRESULT STDMETHODCALLTYPE CanWindowlessActivate() override { return S_OK; }
    // S_FALSE says that the control has neither capture nor focus, and that a request for them is
    // not granted.
    HRESULT STDMETHODCALLTYPE GetCapture() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetCapture(BOOL) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetFocus() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetFocus(BOOL) override { return S_FALSE; }
    // No device context is handed out, so drawing has to go through IViewObject::Draw, as in
    // CheckDrawing.
    HRESULT STDMETHODCALLTYPE GetDC(LPCRECT, DWORD, HDC* dc) override {
        *dc = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override { return E_NOTIMPL; }
    // Rectangles and regions share one counter, so the control may use either to ask for a redraw.
    HRESULT STDMETHODCALLTYPE InvalidateRect(LPCRECT, BOOL) override {
        ++invalidations;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InvalidateRgn(HRGN, BOOL) override {
        ++invalidations;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ScrollRect(INT, INT, LPCRECT, LPCRECT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AdjustRect(LPRECT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDefWindowMessage(UINT, WPARAM, LPARAM, LRESULT* result) override {
        *result = 0;
        return S_FALSE;
    }

private:
    bool m_windowless;
};

// Returns a counted reference that the caller must release. Both the result code and the pointer
// are checked, so a call that succeeds without giving an object is caught as well.
template <class Interface>
Interface* Ask(IUnknown* object, REFIID iid) {
    Interface* asked = nullptr;
    CHECK(object->QueryInterface(iid, reinterpret_cast<void**>(&asked)) == S_OK && asked != nullptr);
    return asked;
}

// Draws the control into a white 160 x 40 bitmap: the frame must be black at its corner,
// and the caption must leave dark pixels inside.
void CheckDrawing(IUnknown* control) {
    IViewObject* view = Ask<IViewObject>(control, IID_IViewObject);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 160;
    // A negative height puts the top row first in memory, so pixels[0] is the top left corner and
    // y * 160 + x finds a pixel. At 32 bits each pixel is one DWORD and rows need no padding.
    info.bmiHeader.biHeight = -40;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    CHECK(bitmap != nullptr && bits != nullptr);
    // The bitmap first selected is kept, because ours must be out of the device context before it
    // can be deleted.
    HGDIOBJ previous = SelectObject(memory, bitmap);
    auto* pixels = static_cast<DWORD*>(bits);
    // The fill makes each pixel that is not white afterwards the control's work. The highest byte
    // carries no colour, so the comparisons mask it off.
    for (int i = 0; i < 160 * 40; ++i) pixels[i] = 0x00FFFFFF;
    RECTL bounds{0, 0, 160, 40};
    CHECK(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, memory, &bounds, nullptr, nullptr, 0) == S_OK);
    // GDI may batch its calls, so they must be finished before the bitmap's memory is read
    // directly.
    GdiFlush();
    CHECK((pixels[0] & 0x00FFFFFF) == 0);
    int dark = 0;
    // The margin of 5 pixels keeps the frame out of the count, leaving 30 rows of 150 pixels. Grey
    // edges of letters count too, as anything but white does.
    for (int y = 5; y < 35; ++y) {
        for (int x = 5; x < 155; ++x) dark += (pixels[y * 160 + x] & 0x00FFFFFF) != 0x00FFFFFF;
    }
    std::printf("drawing: %d dark pixels inside the frame\n", dark);
    CHECK(dark > 20);
    // Only the return code matters here: an aspect other than content must be turned down.
    CHECK(view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, memory, &bounds, nullptr, nullptr, 0) ==
          DV_E_DVASPECT);
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    view->Release();
}

// The event interface, as a till's development environment reads it from the class: the
// handler of OnLocalMode takes two 16-bit integers.
void CheckLocalModeArguments(ITypeInfo* classInfo) {
    ITypeInfo* events = nullptr;
    // The loop has no upper bound of its own: it ends at the first source interface, or past the
    // last interface, where GetImplTypeFlags fails the check.
    for (UINT i = 0; events == nullptr; ++i) {
        INT flags = 0;
        CHECK(classInfo->GetImplTypeFlags(i, &flags) == S_OK);
        // The source flag marks interfaces that the class calls on its sinks, in contrast to those
        // it implements itself.
        if ((flags & IMPLTYPEFLAG_FSOURCE) == 0) continue;
        HREFTYPE reference = 0;
        CHECK(classInfo->GetRefTypeOfImplType(i, &reference) == S_OK);
        CHECK(classInfo->GetRefTypeInfo(reference, &events) == S_OK);
    }
    MEMBERID id = 0;
    LPOLESTR name[] = {const_cast<LPOLESTR>(L"OnLocalMode")};
    CHECK(events->GetIDsOfNames(name, 1, &id) == S_OK && id == 3);
    UINT index = 0;
    ITypeInfo2* described = nullptr;
    // Functions are described by index, not by member id, and the lookup from one to the other is
    // in ITypeInfo2.
    CHECK(events->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(&described)) == S_OK);
    CHECK(described->GetFuncIndexOfMemId(3, INVOKE_FUNC, &index) == S_OK);
    FUNCDESC* function = nullptr;
    CHECK(events->GetFuncDesc(index, &function) == S_OK);
    CHECK(function->cParams == 2);
    std::printf("OnLocalMode arguments: types %d and %d\n", function->lprgelemdescParam[0].tdesc.vt,
                function->lprgelemdescParam[1].tdesc.vt);
    CHECK(function->lprgelemdescParam[0].tdesc.vt == VT_I2 && function->lprgelemdescParam[1].tdesc.vt == VT_I2);
    // The description belongs to the type information that gave it, so it goes back before that
    // interface is released.
    events->ReleaseFuncDesc(function);
    described->Release();
    events->Release();
}

void CheckClassInfo(IUnknown* control) {
    IProvideClassInfo2* classInfo = Ask<IProvideClassInfo2>(control, IID_IProvideClassInfo2);
    GUID source{};
    // The default event interface is given directly here, which spares a container the search
    // through the type information that CheckLocalModeArguments does.
    CHECK(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source) == S_OK);
    CHECK(IsEqualIID(source, DIID__IKoruCtrlEvents));
    ITypeInfo* info = nullptr;
    CHECK(classInfo->GetClassInfo(&info) == S_OK);
    TYPEATTR* attributes = nullptr;
    CHECK(info->GetTypeAttr(&attributes) == S_OK);
    // The type information must describe the class itself, not one of its interfaces, or the
    // search for the source interface below would have nothing to walk through.
    CHECK(attributes->typekind == TKIND_COCLASS && IsEqualCLSID(attributes->guid, CLSID_KoruCtrl));
    info->ReleaseTypeAttr(attributes);
    CheckLocalModeArguments(info);
    info->Release();
    classInfo->Release();
}

// A container that enumerates instead of asking for a point by its interface: the event
// point and the property notification point, and on the event point the one sink that quick
// activation connected.
void CheckEnumerations(IUnknown* control, IDispatch* sink, DWORD cookie) {
    IConnectionPointContainer* container = Ask<IConnectionPointContainer>(control, IID_IConnectionPointContainer);
    IEnumConnectionPoints* points = nullptr;
    CHECK(container->EnumConnectionPoints(&points) == S_OK && points != nullptr);
    IConnectionPoint* found[3] = {};
    ULONG count = 0;
    // Three are asked for where two exist, so S_FALSE with a count of 2 shows that the enumeration
    // ends there. The same trick serves for the connections below.
    CHECK(points->Next(3, found, &count) == S_FALSE && count == 2);
    IID iids[2] = {};
    for (ULONG i = 0; i < count; ++i) CHECK(found[i]->GetConnectionInterface(&iids[i]) == S_OK);
    // The order counts as well: the event point comes first, and the code below takes found[0] to
    // be that one.
    CHECK(IsEqualIID(iids[0], DIID__IKoruCtrlEvents) && IsEqualIID(iids[1], IID_IPropertyNotifySink));
    IEnumConnections* connections = nullptr;
    CHECK(found[0]->EnumConnections(&connections) == S_OK && connections != nullptr);
    CONNECTDATA connection[2] = {};
    CHECK(connections->Next(2, connection, &count) == S_FALSE && count == 1);
    CHECK(connection[0].dwCookie == cookie && connection[0].pUnk == sink);
    // Next hands out a counted reference with each connection, which the receiver has to release.
    connection[0].pUnk->Release();
    connections->Release();
    CHECK(found[1]->EnumConnections(&connections) == S_OK && connections != nullptr);
    // The count may be left out because only one item is asked for. S_FALSE means that nobody is
    // connected to the property point.
    CHECK(connections->Next(1, connection, nullptr) == S_FALSE);
    connections->Release();
    for (ULONG i = 0; i < 2; ++i) found[i]->Release();
    points->Release();
    container->Release();
    std::printf("enumerations: 2 connection points, 1 event sink\n");
}

// A site without windowless support activates the control the plain way.
void CheckWindowedSite() {
    IOleObject* object = nullptr;
    CHECK(CoCreateInstance(CLSID_KoruCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                           reinterpret_cast<void**>(&object)) == S_OK);
    // With false the site refuses the windowless interfaces, so the control has to fall back to
    // OnInPlaceActivate.
    CSite site(false);
    CHECK(object->SetClientSite(&site) == S_OK);
    RECT position{0, 0, 160, 40};
    CHECK(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, nullptr, &position) == S_OK);
    CHECK(site.activations == 1 && site.windowlessActivations == 0);
    CHECK(object->Close(OLECLOSE_NOSAVE) == S_OK);
    CHECK(site.deactivations == 1 && site.windowlessDeactivations == 0);
    // The control drops its pointer to the site while the site still exists. The count of 0 below
    // then shows that nothing holds the control any more.
    CHECK(object->SetClientSite(nullptr) == S_OK);
    CHECK(object->Release() == 0);
}

}  // namespace

int main() {
    CHECK(SUCCEEDED(OleInitialize(nullptr)));
    IOleObject* object = nullptr;
    CHECK(CoCreateInstance(CLSID_KoruCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                           reinterpret_cast<void**>(&object)) == S_OK);
    DWORD misc = 0;
    CHECK(object->GetMiscStatus(DVASPECT_CONTENT, &misc) == S_OK);
    // The exact value is pinned, and quick activation must later report the same one.
    CHECK(misc == 0x20591);
    CHECK((misc & OLEMISC_SETCLIENTSITEFIRST) != 0 && (misc & OLEMISC_INVISIBLEATRUNTIME) != 0);

    CSite site(true);
    // The site goes in before anything else is done with the control, as
    // OLEMISC_SETCLIENTSITEFIRST asks.
    CHECK(object->SetClientSite(&site) == S_OK);
    IKoruCtrl* control = Ask<IKoruCtrl>(object, IID_IKoruCtrl);
    CEventRecorder recorder(control);

    IQuickActivate* quick = Ask<IQuickActivate>(object, IID_IQuickActivate);
    QACONTAINER container{};
    // The size fields tell the control how large the structures are, so both are filled in before
    // the call.
    container.cbSize = sizeof container;
    container.pClientSite = &site;
    container.pUnkEventSink = &recorder;
    QACONTROL answer{};
    answer.cbSize = sizeof answer;
    CHECK(quick->QuickActivate(&container, &answer) == S_OK);
    // A cookie other than 0 shows that the recorder was connected; it is needed again to find the
    // connection in the enumeration and to end it.
    CHECK(answer.dwMiscStatus == 0x20591 && answer.dwEventCookie != 0);
    quick->Release();

    IPersistStreamInit* persist = Ask<IPersistStreamInit>(object, IID_IPersistStreamInit);
    CHECK(persist->InitNew() == S_OK);
    // A control that has just been initialised has nothing to save.
    CHECK(persist->IsDirty() == S_FALSE);
    CLSID persisted{};
    CHECK(persist->GetClassID(&persisted) == S_OK && IsEqualCLSID(persisted, CLSID_KoruCtrl));
    persist->Release();

    RECT position{0, 0, 160, 40};
    CHECK(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, nullptr, &position) == S_OK);
    CHECK(site.windowlessActivations == 1 && site.activations == 0 && site.invalidations == 1);
    IOleInPlaceObject* inPlace = Ask<IOleInPlaceObject>(object, IID_IOleInPlaceObject);
    HWND window = nullptr;
    // Without a window of its own the control has no handle to give, so the call must fail and
    // leave the pointer null.
    CHECK(FAILED(inPlace->GetWindow(&window)) && window == nullptr);
    CheckDrawing(object);
    CheckClassInfo(object);
    CheckEnumerations(object, &recorder, answer.dwEventCookie);

    LONG retVal = 0;
    // Two results are checked: the HRESULT for the call itself and retVal for the operation, where
    // 1 is expected.
    CHECK(control->Open(&retVal) == S_OK && retVal == 1);
    // The event comes later than the return from Open, so messages are pumped until it has arrived
    // or the time is up.
    CHECK(PumpUntil([&] { return recorder.localModes == 1; }, WAIT_MS));
    // The events of Open are already in the list, so its size marks where those of the purchase
    // begin.
    const std::size_t purchaseStart = recorder.events.size();
    VARIANT operId;
    VariantInit(&operId);
    // The string belongs to the variant, and VariantClear frees it after the call. As text, the
    // operator id keeps its leading zeros.
    operId.vt = VT_BSTR;
    operId.bstrVal = SysAllocString(L"0042");
    CHECK(control->Purchase(PURCHASE_AMOUNT, operId, &retVal) == S_OK && retVal == 1);
    VariantClear(&operId);
    // The second local mode event, after the one from Open, marks the end of the purchase; only
    // then are the events compared.
    CHECK(PumpUntil([&] { return recorder.localModes == 2; }, WAIT_MS));
    std::printf("purchase events: %s\n", recorder.Names(purchaseStart).c_str());
    CHECK(recorder.Names(purchaseStart) == PURCHASE_EVENTS);
    CHECK(recorder.events.back().detail == PURCHASE_RESULT);
    CHECK(control->Close(&retVal) == S_OK && retVal == 1);

    IConnectionPointContainer* points = Ask<IConnectionPointContainer>(object, IID_IConnectionPointContainer);
    IConnectionPoint* point = nullptr;
    CHECK(points->FindConnectionPoint(DIID__IKoruCtrlEvents, &point) == S_OK);
    // Quick activation made this connection, but it is ended like any other, with the cookie from
    // its answer.
    CHECK(point->Unadvise(answer.dwEventCookie) == S_OK);
    point->Release();
    CHECK(points->FindConnectionPoint(IID_IPropertyNotifySink, &point) == S_OK);
    point->Release();
    points->Release();

    // Close has to deactivate the control the same way it was activated, so only the windowless
    // counter moves.
    CHECK(object->Close(OLECLOSE_NOSAVE) == S_OK);
    CHECK(site.windowlessDeactivations == 1 && site.deactivations == 0);
    CHECK(object->SetClientSite(nullptr) == S_OK);
    // These two are further references to the same control, so they must go before the last
    // Release can return 0.
    inPlace->Release();
    control->Release();
    CHECK(object->Release() == 0);
    // Asked while no control exists, since one still alive would keep the module loaded.
    // CheckWindowedSite creates its own control only after this.
    CHECK(ModuleCanUnloadNow() == S_OK);
    CheckWindowedSite();
    // COM is shut down last, after the second control has been released as well.
    OleUninitialize();
    std::printf("container: passed\n");
    return 0;
}
