/*
 * Lets an OLE container host a control: embedding, windowless in-place activation, drawing,
 * connection points, type information and late-bound calls. One helper object implements the
 * system's interfaces, and its pointers are cast to the layer's own types, so both sides must
 * agree on layout and function tables. Reference counting and QueryInterface on the helper go to
 * the control, which therefore has a single lifetime and identity. A container supplies a site,
 * activates the control with a verb or is drawn through the view interface, which ends in the
 * paint callback, and closing notifies the sites and sinks. Type information is loaded once at
 * construction and must be present before names are looked up or members invoked.
 */
#include "platform/com/ControlFramework.h"

#include <new>
#include <vector>

#include "platform/com/win/Module.h"
#include "platform/com/win/Ole.h"

#include <ocidl.h>

// wingdi.h renames TextOut; the placeholder's canvas keeps the name of its interface.
#undef TextOut

namespace platform {
namespace {

// The placeholder's canvas on a device context of the container.
class CGdiCanvas final : public Canvas {
public:
    // The device context is borrowed: nothing here releases it or restores its state, so a canvas
    // must not outlive the call that received the context.
    explicit CGdiCanvas(::HDC dc) : m_dc(dc) {}
    // The leading :: matters in these methods: without it the name would find the member itself
    // instead of the GDI function. GDI leaves out the right and bottom edges in its default
    // graphics mode, so 0, 0, 100, 50 covers x 0 to 99 and y 0 to 49.
    void Rectangle(int left, int top, int right, int bottom) override { ::Rectangle(m_dc, left, top, right, bottom); }
    void SetTextAlign(unsigned flags) override { ::SetTextAlign(m_dc, flags); }
    // The narrow variant is named outright because the text is char whatever the build's character
    // set is. The length is passed on, so the text need not be null-terminated.
    void TextOut(int x, int y, const char* text, int length) override { ::TextOutA(m_dc, x, y, text, length); }

private:
    ::HDC m_dc;
};

// Drops one counted reference and empties the variable, so a second call on it does nothing. Null
// is accepted, which lets destructors and setters call it without a test.
template <class Interface>
void ReleaseAndClear(Interface*& pointer) {
    if (pointer != nullptr) pointer->Release();
    pointer = nullptr;
}

const ::IID& System(REFIID iid) { return ToSystem(iid); }
// Views the same GUID as the layer's type without copying it, so the result is valid only as long
// as the argument is.
REFIID Layer(const ::IID& iid) { return reinterpret_cast<REFIID>(iid); }

// OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
// OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INVISIBLEATRUNTIME | OLEMISC_SETCLIENTSITEFIRST,
// as the registration says.
constexpr ::DWORD MISC_STATUS = 0x20591;

// The point that a container's IPropertyNotifySink connects to. The control persists no
// properties and raises no change notifications, so the sinks are only kept.
class CPropertyNotifyPoint final : public ::IConnectionPoint {
public:
    // The control pointer is not counted. The point lives inside the framework object and forwards
    // its references to the control, so a counted pointer would hold the control's count above
    // zero for as long as the point exists.
    explicit CPropertyNotifyPoint(IDispatch* control) : m_control(control) {}
    // Releases the sinks that were never unadvised; slots already emptied are null and are passed
    // over.
    ~CPropertyNotifyPoint() {
        for (::IUnknown*& sink : m_sinks) ReleaseAndClear(sink);
    }

    ::HRESULT STDMETHODCALLTYPE QueryInterface(const ::IID& iid, void** object) override {
        // The point answers IUnknown with itself, not with the control, so it is a COM object of
        // its own although it shares the control's count. Asking it for one of the control's
        // interfaces fails; GetConnectionPointContainer is the way back.
        if (object == nullptr) return E_POINTER;
        if (!::IsEqualIID(iid, ::IID_IUnknown) && !::IsEqualIID(iid, ::IID_IConnectionPoint)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<::IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    ::ULONG STDMETHODCALLTYPE AddRef() override { return m_control->AddRef(); }
    ::ULONG STDMETHODCALLTYPE Release() override { return m_control->Release(); }
    ::HRESULT STDMETHODCALLTYPE GetConnectionInterface(::IID* iid) override {
        if (iid == nullptr) return E_POINTER;
        *iid = ::IID_IPropertyNotifySink;
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(::IConnectionPointContainer** container) override {
        if (container == nullptr) return E_POINTER;
        // QueryInterface counts the reference it returns, so none is added here.
        return m_control->QueryInterface(Layer(::IID_IConnectionPointContainer), reinterpret_cast<void**>(container));
    }
    ::HRESULT STDMETHODCALLTYPE Advise(::IUnknown* sink, ::DWORD* cookie) override {
        if (sink == nullptr || cookie == nullptr) return E_POINTER;
        *cookie = 0;
        ::IUnknown* notify = nullptr;
        // The reference from this QueryInterface is the one the slot keeps until Unadvise or the
        // destructor. The stored pointer is the sink's IPropertyNotifySink, held as its IUnknown
        // base.
        if (FAILED(sink->QueryInterface(::IID_IPropertyNotifySink, reinterpret_cast<void**>(&notify)))) {
            return CONNECT_E_CANNOTCONNECT;
        }
        // A cookie is the slot number plus one, which keeps 0 free to mean no connection. Freed
        // slots are filled first: with cookies 1, 2 and 3 given out, Unadvise(2) empties slot 1
        // and the next Advise returns 2 again.
        for (std::size_t i = 0; i < m_sinks.size(); ++i) {
            if (m_sinks[i] == nullptr) {
                m_sinks[i] = notify;
                *cookie = static_cast<::DWORD>(i + 1);
                return S_OK;
            }
        }
        m_sinks.push_back(notify);
        *cookie = static_cast<::DWORD>(m_sinks.size());
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE Unadvise(::DWORD cookie) override {
        // The order of the tests matters: 0 must be refused before cookie - 1 is used as an index,
        // and the size must be checked before the slot is read. An emptied slot counts as unknown,
        // so a second Unadvise with the same cookie fails.
        if (cookie == 0 || cookie > m_sinks.size() || m_sinks[cookie - 1] == nullptr) return CONNECT_E_NOCONNECTION;
        // The slot is emptied and not erased, because erasing it would shift the later sinks and
        // make their cookies point at the wrong slot.
        ReleaseAndClear(m_sinks[cookie - 1]);
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE EnumConnections(::IEnumConnections** connections) override {
        if (connections == nullptr) return E_POINTER;
        std::vector<platform::CONNECTDATA> connected;
        // Collects only the occupied slots, each with the cookie that Advise gave it: sinks in
        // slots 0 and 2 are listed with cookies 1 and 3.
        for (std::size_t i = 0; i < m_sinks.size(); ++i) {
            if (m_sinks[i] != nullptr) {
                connected.push_back(platform::CONNECTDATA{reinterpret_cast<platform::IUnknown*>(m_sinks[i]),
                                                          static_cast<platform::DWORD>(i + 1)});
            }
        }
        // The layer's enumerator has the system's layout and function table.
        return CreateConnectionEnumerator(connected.data(), connected.size(),
                                          reinterpret_cast<platform::IEnumConnections**>(connections));
    }

private:
    IDispatch* m_control;
    std::vector<::IUnknown*> m_sinks;
};

}  // namespace

// Every interface of the framework in one object whose references are the control's.
struct CControlFramework::Implementation final : public ::IOleObject,
                                                 public ::IOleControl,
                                                 public ::IOleInPlaceObjectWindowless,
                                                 public ::IOleInPlaceActiveObject,
                                                 public ::IViewObjectEx,
                                                 public ::IPersistStreamInit,
                                                 public ::IPersistStorage,
                                                 public ::IQuickActivate,
                                                 public ::ISpecifyPropertyPages,
                                                 public ::IDataObject,
                                                 public ::IProvideClassInfo2 {
    // Failures are not reported from here; they leave the type pointers null. HasTypeInfo tells
    // whether calls can be dispatched, and Find withholds the class information interfaces when
    // there is no class description.
    Implementation(IDispatch* control, REFCLSID clsid, REFIID dispatchIid, REFIID eventIid, PaintFunction paint,
                   void* paintContext)
        : m_control(control),
          m_clsid(ToSystem(clsid)),
          m_eventIid(ToSystem(eventIid)),
          m_paint(paint),
          m_paintContext(paintContext),
          m_propertyNotify(control) {
        // The destructor releases this pointer, so the result is taken over as a counted
        // reference.
        m_library = ModuleTypeLibrary();
        if (m_library == nullptr) return;
        if (SUCCEEDED(m_library->GetTypeInfoOfGuid(ToSystem(dispatchIid), &m_dispatchInfo))) {
            // Calls go through the function table, which the interface half of a dual
            // interface describes.
            ::HREFTYPE reference = 0;
            // Index -1 asks a dual interface's dispatch description for its function table half.
            // It fails for a plain dispinterface, and the dispatch description is then used for
            // both purposes.
            if (FAILED(m_dispatchInfo->GetRefTypeOfImplType(-1, &reference)) ||
                FAILED(m_dispatchInfo->GetRefTypeInfo(reference, &m_interfaceInfo))) {
                // Both members now hold the same object and the destructor releases each of them,
                // so the second one needs its own reference.
                m_dispatchInfo->AddRef();
                m_interfaceInfo = m_dispatchInfo;
            }
        }
        // Looked up apart from the dispatch interface, so either description can be missing
        // without the other.
        m_library->GetTypeInfoOfGuid(m_clsid, &m_classInfo);
    }

    // Only drops references; telling the in-place site that the control is leaving is the work of
    // InPlaceDeactivate. The property sinks go afterwards, when the member m_propertyNotify is
    // destroyed.
    ~Implementation() {
        ReleaseAndClear(m_site);
        ReleaseAndClear(m_inPlaceSite);
        ReleaseAndClear(m_adviseHolder);
        ReleaseAndClear(m_viewSink);
        ReleaseAndClear(m_classInfo);
        ReleaseAndClear(m_interfaceInfo);
        ReleaseAndClear(m_dispatchInfo);
        ReleaseAndClear(m_library);
    }

    // Maps an interface identifier to this object's matching base, or null when it has none. No
    // reference is added; the caller does that. The result is a void pointer, so each cast must
    // name the exact base: every one has its own function table at its own address, and a plain
    // cast of this would hand out the wrong one.
    void* Find(const ::IID& iid) {
        if (::IsEqualIID(iid, ::IID_IOleObject)) return static_cast<::IOleObject*>(this);
        if (::IsEqualIID(iid, ::IID_IOleControl)) return static_cast<::IOleControl*>(this);
        if (::IsEqualIID(iid, ::IID_IOleInPlaceObjectWindowless)) return static_cast<::IOleInPlaceObjectWindowless*>(this);
        if (::IsEqualIID(iid, ::IID_IOleInPlaceObject)) return static_cast<::IOleInPlaceObject*>(this);
        // IOleWindow is a base of both in-place interfaces, so a direct cast would be ambiguous;
        // it is reached through IOleInPlaceObject.
        if (::IsEqualIID(iid, ::IID_IOleWindow)) return static_cast<::IOleInPlaceObject*>(this);
        if (::IsEqualIID(iid, ::IID_IOleInPlaceActiveObject)) return static_cast<::IOleInPlaceActiveObject*>(this);
        // The three view interfaces form one line of inheritance, so the most derived one serves
        // for all of them.
        if (::IsEqualIID(iid, ::IID_IViewObjectEx) || ::IsEqualIID(iid, ::IID_IViewObject2) ||
            ::IsEqualIID(iid, ::IID_IViewObject)) {
            return static_cast<::IViewObjectEx*>(this);
        }
        if (::IsEqualIID(iid, ::IID_IPersistStreamInit)) return static_cast<::IPersistStreamInit*>(this);
        // IPersist is also inherited twice, here and through IPersistStorage, so one path has to
        // be chosen.
        if (::IsEqualIID(iid, ::IID_IPersist)) return static_cast<::IPersistStreamInit*>(this);
        if (::IsEqualIID(iid, ::IID_IPersistStorage)) return static_cast<::IPersistStorage*>(this);
        if (::IsEqualIID(iid, ::IID_IQuickActivate)) return static_cast<::IQuickActivate*>(this);
        if (::IsEqualIID(iid, ::IID_ISpecifyPropertyPages)) return static_cast<::ISpecifyPropertyPages*>(this);
        if (::IsEqualIID(iid, ::IID_IDataObject)) return static_cast<::IDataObject*>(this);
        if (::IsEqualIID(iid, ::IID_IProvideClassInfo2) || ::IsEqualIID(iid, ::IID_IProvideClassInfo)) {
            // Without a class description the interface is denied, so a container learns at once
            // that there is none.
            return m_classInfo != nullptr ? static_cast<::IProvideClassInfo2*>(this) : nullptr;
        }
        return nullptr;
    }

    // IUnknown: the control's.
    ::HRESULT STDMETHODCALLTYPE QueryInterface(const ::IID& iid, void** object) override {
        // Going through the control gives every interface the same answers, whichever pointer the
        // container asks.
        return m_control->QueryInterface(Layer(iid), object);
    }
    ::ULONG STDMETHODCALLTYPE AddRef() override { return m_control->AddRef(); }
    ::ULONG STDMETHODCALLTYPE Release() override { return m_control->Release(); }

    // IOleObject.
    ::HRESULT STDMETHODCALLTYPE SetClientSite(::IOleClientSite* site) override {
        // The new site is counted before the old one is released: if both are the same object,
        // releasing first could destroy it. Null is valid and just clears the site.
        if (site != nullptr) site->AddRef();
        ReleaseAndClear(m_site);
        m_site = site;
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE GetClientSite(::IOleClientSite** site) override {
        if (site == nullptr) return E_POINTER;
        *site = m_site;
        if (m_site != nullptr) m_site->AddRef();
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE SetHostNames(::LPCOLESTR, ::LPCOLESTR) override { return S_OK; }
    ::HRESULT STDMETHODCALLTYPE Close(::DWORD) override {
        // The site is told of the deactivation before the advise sinks hear of the closing. A
        // control that is not active passes through the first step unchanged.
        InPlaceDeactivate();
        if (m_adviseHolder != nullptr) m_adviseHolder->SendOnClose();
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE SetMoniker(::DWORD, ::IMoniker*) override { return E_NOTIMPL; }
    ::HRESULT STDMETHODCALLTYPE GetMoniker(::DWORD, ::DWORD, ::IMoniker** moniker) override {
        if (moniker != nullptr) *moniker = nullptr;
        return E_NOTIMPL;
    }
    ::HRESULT STDMETHODCALLTYPE InitFromData(::IDataObject*, ::BOOL, ::DWORD) override { return E_NOTIMPL; }
    ::HRESULT STDMETHODCALLTYPE GetClipboardData(::DWORD, ::IDataObject** data) override {
        if (data != nullptr) *data = nullptr;
        return E_NOTIMPL;
    }
    // The control has no window: showing and activating it means activating it in place,
    // windowless, in the site's rectangle.
    ::HRESULT STDMETHODCALLTYPE DoVerb(::LONG verb, ::LPMSG, ::IOleClientSite* site, ::LONG, ::HWND,
                                     ::LPCRECT position) override {
        // A site given with the verb replaces the stored one, because activation queries m_site
        // and not this argument.
        if (site != nullptr && site != m_site) SetClientSite(site);
        switch (verb) {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_INPLACEACTIVATE:
        case OLEIVERB_UIACTIVATE:
            // Stored before activation, since the site may ask for a drawing at once and Draw
            // falls back on this rectangle. On a control that is already active, the verb changes
            // nothing but the rectangle.
            if (position != nullptr) m_position = *position;
            return InPlaceActivate();
        case OLEIVERB_HIDE:
            return InPlaceDeactivate();
        default:
            // This is a success code, so a caller testing only for failure does not see that the
            // verb was ignored.
            return OLEOBJ_S_INVALIDVERB;
        }
    }
    ::HRESULT STDMETHODCALLTYPE EnumVerbs(::IEnumOLEVERB** verbs) override { return ::OleRegEnumVerbs(m_clsid, verbs); }
    ::HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
    ::HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
    ::HRESULT STDMETHODCALLTYPE GetUserClassID(::CLSID* clsid) override {
        if (clsid == nullptr) return E_POINTER;
        *clsid = m_clsid;
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE GetUserType(::DWORD form, ::LPOLESTR* type) override {
        return ::OleRegGetUserType(m_clsid, form, type);
    }
    ::HRESULT STDMETHODCALLTYPE SetExtent(::DWORD aspect, ::SIZEL* size) override {
        if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
        if (size == nullptr) return E_POINTER;
        // Kept in HIMETRIC units, hundredths of a millimetre, and independent of m_position, which
        // is the rectangle in the site's window.
        m_extent = *size;
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE GetExtent(::DWORD aspect, ::SIZEL* size) override {
        if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
        if (size == nullptr) return E_POINTER;
        *size = m_extent;
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE Advise(::IAdviseSink* sink, ::DWORD* connection) override {
        // The holder is created with the first sink, so a control that nobody advises has none;
        // Close, Unadvise and EnumAdvise each test for that.
        if (m_adviseHolder == nullptr && FAILED(::CreateOleAdviseHolder(&m_adviseHolder))) return E_OUTOFMEMORY;
        return m_adviseHolder->Advise(sink, connection);
    }
    ::HRESULT STDMETHODCALLTYPE Unadvise(::DWORD connection) override {
        return m_adviseHolder != nullptr ? m_adviseHolder->Unadvise(connection) : OLE_E_NOCONNECTION;
    }
    ::HRESULT STDMETHODCALLTYPE EnumAdvise(::IEnumSTATDATA** advises) override {
        if (advises != nullptr) *advises = nullptr;
        return m_adviseHolder != nullptr ? m_adviseHolder->EnumAdvise(advises) : E_FAIL;
    }
    ::HRESULT STDMETHODCALLTYPE GetMiscStatus(::DWORD aspect, ::DWORD* status) override {
        if (status == nullptr) return E_POINTER;
        *status = aspect == DVASPECT_CONTENT ? MISC_STATUS : 0;
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE SetColorScheme(::LOGPALETTE*) override { return E_NOTIMPL; }

    // IOleControl: no mnemonics, no ambient property the control reads.
    ::HRESULT STDMETHODCALLTYPE GetControlInfo(::CONTROLINFO* info) override {
        if (info == nullptr) return E_POINTER;
        info->hAccel = nullptr;
        info->cAccel = 0;
        info->dwFlags = 0;
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE OnMnemonic(::MSG*) override { return E_NOTIMPL; }
    ::HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(::DISPID) override { return S_OK; }
    ::HRESULT STDMETHODCALLTYPE FreezeEvents(::BOOL) override { return S_OK; }

    // IOleWindow: windowless.
    ::HRESULT STDMETHODCALLTYPE GetWindow(::HWND* window) override {
        // E_FAIL with a null handle is how a windowless object answers this question.
        if (window != nullptr) *window = nullptr;
        return E_FAIL;
    }
    ::HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(::BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceObjectWindowless.
    ::HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override {
        // Being inactive is no error, so hiding and closing can both come here in either order.
        if (m_inPlaceSite == nullptr) return S_OK;
        // The flag is what makes the cast valid: it is set only when m_inPlaceSite was obtained as
        // the windowless interface. TRUE tells the site that no redraw is needed.
        if (m_windowless) {
            static_cast<::IOleInPlaceSiteWindowless*>(m_inPlaceSite)->OnInPlaceDeactivateEx(TRUE);
        } else {
            m_inPlaceSite->OnInPlaceDeactivate();
        }
        // Released after the notification, which still needs the pointer. The null left behind is
        // what marks the control as inactive and lets it be activated again.
        ReleaseAndClear(m_inPlaceSite);
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE UIDeactivate() override { return S_OK; }
    ::HRESULT STDMETHODCALLTYPE SetObjectRects(::LPCRECT position, ::LPCRECT) override {
        if (position == nullptr) return E_POINTER;
        m_position = *position;
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return E_NOTIMPL; }
    ::HRESULT STDMETHODCALLTYPE OnWindowMessage(::UINT, ::WPARAM, ::LPARAM, ::LRESULT* result) override {
        // S_FALSE says the message was not handled and leaves its default processing to the
        // container.
        if (result != nullptr) *result = 0;
        return S_FALSE;
    }
    ::HRESULT STDMETHODCALLTYPE GetDropTarget(::IDropTarget** target) override {
        if (target != nullptr) *target = nullptr;
        return E_NOTIMPL;
    }

    // IOleInPlaceActiveObject: nothing to translate, no frame tools.
    ::HRESULT STDMETHODCALLTYPE TranslateAccelerator(::LPMSG) override { return S_FALSE; }
    ::HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(::BOOL) override { return S_OK; }
    ::HRESULT STDMETHODCALLTYPE OnDocWindowActivate(::BOOL) override { return S_OK; }
    ::HRESULT STDMETHODCALLTYPE ResizeBorder(::LPCRECT, ::IOleInPlaceUIWindow*, ::BOOL) override { return S_OK; }
    ::HRESULT STDMETHODCALLTYPE EnableModeless(::BOOL) override { return S_OK; }

    // IViewObject, IViewObject2, IViewObjectEx: the placeholder, content aspect only.
    ::HRESULT STDMETHODCALLTYPE Draw(::DWORD aspect, ::LONG, void*, ::DVTARGETDEVICE*, ::HDC, ::HDC dc,
                                   ::LPCRECTL bounds, ::LPCRECTL, ::BOOL(STDMETHODCALLTYPE*)(::ULONG_PTR),
                                   ::ULONG_PTR) override {
        if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
        if (dc == nullptr) return E_INVALIDARG;
        // Without bounds the last in-place rectangle is used, as a container may pass null when it
        // draws an active windowless object. Given bounds take precedence.
        CanvasRect area{m_position.left, m_position.top, m_position.right, m_position.bottom};
        if (bounds != nullptr) area = CanvasRect{bounds->left, bounds->top, bounds->right, bounds->bottom};
        // The canvas lives on the stack for this one call, so the paint function must not keep a
        // reference to it.
        CGdiCanvas canvas(dc);
        m_paint(m_paintContext, canvas, area);
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE GetColorSet(::DWORD, ::LONG, void*, ::DVTARGETDEVICE*, ::HDC,
                                          ::LOGPALETTE** colors) override {
        if (colors != nullptr) *colors = nullptr;
        return E_NOTIMPL;
    }
    ::HRESULT STDMETHODCALLTYPE Freeze(::DWORD, ::LONG, void*, ::DWORD* freeze) override {
        if (freeze != nullptr) *freeze = 0;
        return E_NOTIMPL;
    }
    ::HRESULT STDMETHODCALLTYPE Unfreeze(::DWORD) override { return E_NOTIMPL; }
    ::HRESULT STDMETHODCALLTYPE SetAdvise(::DWORD aspects, ::DWORD flags, ::IAdviseSink* sink) override {
        // There is one view sink; a new one replaces it and null removes it. As in SetClientSite,
        // it is counted before the old one is released, in case they are the same.
        if (sink != nullptr) sink->AddRef();
        ReleaseAndClear(m_viewSink);
        m_viewSink = sink;
        m_viewAspects = aspects;
        m_viewFlags = flags;
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE GetAdvise(::DWORD* aspects, ::DWORD* flags, ::IAdviseSink** sink) override {
        // Each output is optional. A returned sink carries its own reference, which the caller
        // releases.
        if (aspects != nullptr) *aspects = m_viewAspects;
        if (flags != nullptr) *flags = m_viewFlags;
        if (sink != nullptr) {
            *sink = m_viewSink;
            if (m_viewSink != nullptr) m_viewSink->AddRef();
        }
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE GetExtent(::DWORD aspect, ::LONG, ::DVTARGETDEVICE*, ::LPSIZEL size) override {
        // Both GetExtent overloads share one size, so the view and the embedded object cannot
        // disagree.
        return GetExtent(aspect, size);
    }
    ::HRESULT STDMETHODCALLTYPE GetRect(::DWORD, ::LPRECTL) override { return E_NOTIMPL; }
    ::HRESULT STDMETHODCALLTYPE GetViewStatus(::DWORD* status) override {
        if (status == nullptr) return E_POINTER;
        *status = 0;
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE QueryHitPoint(::DWORD aspect, ::LPCRECT bounds, ::POINT point, ::LONG,
                                            ::DWORD* result) override {
        if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
        // PtInRect counts the left and top edges as inside, the right and bottom ones as outside:
        // for bounds 0, 0, 100, 50 the point 0, 0 is a hit and 100, 50 is not.
        if (bounds == nullptr || result == nullptr) return E_POINTER;
        *result = ::PtInRect(bounds, point) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE QueryHitRect(::DWORD aspect, ::LPCRECT bounds, ::LPCRECT location, ::LONG,
                                           ::DWORD* result) override {
        if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
        // Rectangles that only touch do not intersect: with bounds from x 0 to 100, a location
        // starting at x 100 is outside.
        if (bounds == nullptr || location == nullptr || result == nullptr) return E_POINTER;
        ::RECT overlap;
        *result = ::IntersectRect(&overlap, bounds, location) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE GetNaturalExtent(::DWORD, ::LONG, ::DVTARGETDEVICE*, ::HDC, ::DVEXTENTINFO*,
                                               ::LPSIZEL) override {
        return E_NOTIMPL;
    }

    // IPersist, IPersistStreamInit, IPersistStorage: the control persists no properties.
    ::HRESULT STDMETHODCALLTYPE GetClassID(::CLSID* clsid) override { return GetUserClassID(clsid); }
    ::HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    ::HRESULT STDMETHODCALLTYPE Load(::LPSTREAM) override { return S_OK; }
    ::HRESULT STDMETHODCALLTYPE Save(::LPSTREAM, ::BOOL) override { return S_OK; }
    ::HRESULT STDMETHODCALLTYPE GetSizeMax(::ULARGE_INTEGER* size) override {
        if (size == nullptr) return E_POINTER;
        // Agrees with the Save methods, which write nothing and report success.
        size->QuadPart = 0;
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE InitNew() override { return S_OK; }
    ::HRESULT STDMETHODCALLTYPE InitNew(::IStorage*) override { return S_OK; }
    ::HRESULT STDMETHODCALLTYPE Load(::IStorage*) override { return S_OK; }
    ::HRESULT STDMETHODCALLTYPE Save(::IStorage*, ::BOOL) override { return S_OK; }
    ::HRESULT STDMETHODCALLTYPE SaveCompleted(::IStorage*) override { return S_OK; }
    ::HRESULT STDMETHODCALLTYPE HandsOffStorage() override { return S_OK; }

    // IQuickActivate: the site, the view sink and both connection points in one call.
    ::HRESULT STDMETHODCALLTYPE QuickActivate(::QACONTAINER* container, ::QACONTROL* control) override {
        if (container == nullptr || control == nullptr) return E_POINTER;
        // The sizes are checked before any other field is used, so a structure too short to hold
        // them all is refused untouched.
        if (container->cbSize < sizeof(::QACONTAINER) || control->cbSize < sizeof(::QACONTROL)) return E_INVALIDARG;
        // The site comes first, as the SETCLIENTSITEFIRST bit in the status asks.
        SetClientSite(container->pClientSite);
        if (container->pAdviseSink != nullptr) SetAdvise(DVASPECT_CONTENT, 0, container->pAdviseSink);
        control->dwMiscStatus = MISC_STATUS;
        control->dwViewStatus = 0;
        // Both cookies start at 0, so a sink that was not supplied leaves its cookie reading as no
        // connection. The call returns S_OK whether or not the sinks could be connected.
        control->dwEventCookie = 0;
        control->dwPropNotifyCookie = 0;
        control->dwPointerActivationPolicy = 0;
        if (container->pUnkEventSink != nullptr) {
            ::IConnectionPointContainer* points = nullptr;
            ::IConnectionPoint* point = nullptr;
            // The event point belongs to the control and not to this object, so it is looked up
            // through the control's container by the event interface. Both pointers obtained here
            // are temporary and released again.
            if (SUCCEEDED(m_control->QueryInterface(Layer(::IID_IConnectionPointContainer),
                                                    reinterpret_cast<void**>(&points)))) {
                if (SUCCEEDED(points->FindConnectionPoint(m_eventIid, &point))) {
                    point->Advise(container->pUnkEventSink, &control->dwEventCookie);
                    point->Release();
                }
                points->Release();
            }
        }
        if (container->pPropertyNotifySink != nullptr) {
            // Advised directly, as this point is a member.
            m_propertyNotify.Advise(container->pPropertyNotifySink, &control->dwPropNotifyCookie);
        }
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE SetContentExtent(::LPSIZEL size) override { return SetExtent(DVASPECT_CONTENT, size); }
    ::HRESULT STDMETHODCALLTYPE GetContentExtent(::LPSIZEL size) override { return GetExtent(DVASPECT_CONTENT, size); }

    // ISpecifyPropertyPages: none.
    ::HRESULT STDMETHODCALLTYPE GetPages(::CAUUID* pages) override {
        if (pages == nullptr) return E_POINTER;
        // An empty list with a null pointer leaves the caller nothing to free.
        pages->cElems = 0;
        pages->pElems = nullptr;
        return S_OK;
    }

    // IDataObject: the control offers no data formats.
    ::HRESULT STDMETHODCALLTYPE GetData(::FORMATETC*, ::STGMEDIUM*) override { return DV_E_FORMATETC; }
    ::HRESULT STDMETHODCALLTYPE GetDataHere(::FORMATETC*, ::STGMEDIUM*) override { return DV_E_FORMATETC; }
    ::HRESULT STDMETHODCALLTYPE QueryGetData(::FORMATETC*) override { return DV_E_FORMATETC; }
    ::HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(::FORMATETC*, ::FORMATETC* out) override {
        // The target device is cleared even though the call fails, so the caller does not read or
        // free a stray pointer.
        if (out != nullptr) out->ptd = nullptr;
        return E_NOTIMPL;
    }
    ::HRESULT STDMETHODCALLTYPE SetData(::FORMATETC*, ::STGMEDIUM*, ::BOOL) override { return E_NOTIMPL; }
    ::HRESULT STDMETHODCALLTYPE EnumFormatEtc(::DWORD, ::IEnumFORMATETC** formats) override {
        if (formats != nullptr) *formats = nullptr;
        return E_NOTIMPL;
    }
    ::HRESULT STDMETHODCALLTYPE DAdvise(::FORMATETC*, ::DWORD, ::IAdviseSink*, ::DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    ::HRESULT STDMETHODCALLTYPE DUnadvise(::DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    ::HRESULT STDMETHODCALLTYPE EnumDAdvise(::IEnumSTATDATA** advises) override {
        if (advises != nullptr) *advises = nullptr;
        return OLE_E_ADVISENOTSUPPORTED;
    }

    // IProvideClassInfo, IProvideClassInfo2.
    ::HRESULT STDMETHODCALLTYPE GetClassInfo(::ITypeInfo** info) override {
        if (info == nullptr) return E_POINTER;
        *info = m_classInfo;
        // The output is already null at this point, so a failing call leaves no stale pointer.
        if (m_classInfo == nullptr) return E_FAIL;
        m_classInfo->AddRef();
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE GetGUID(::DWORD kind, ::GUID* guid) override {
        if (guid == nullptr) return E_POINTER;
        // The only identifier on offer is the default event interface, the same one QuickActivate
        // uses to find the event point.
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
        *guid = m_eventIid;
        return S_OK;
    }

    ::HRESULT InPlaceActivate() {
        // An in-place site that is already held means the control is active, so repeated verbs do
        // not notify the site twice.
        if (m_inPlaceSite != nullptr) return S_OK;
        if (m_site == nullptr) return E_UNEXPECTED;
        // The control has no window of its own: a site that hosts windowless controls gets
        // it as one and draws it through the view object.
        ::IOleInPlaceSiteWindowless* windowless = nullptr;
        if (SUCCEEDED(m_site->QueryInterface(::IID_IOleInPlaceSiteWindowless, reinterpret_cast<void**>(&windowless)))) {
            // The comparison is with S_OK itself: a site refuses with S_FALSE, which is a success
            // code and would pass a SUCCEEDED test.
            if (windowless->CanInPlaceActivate() == S_OK && windowless->CanWindowlessActivate() == S_OK) {
                ::BOOL noRedraw = FALSE;
                windowless->OnInPlaceActivateEx(&noRedraw, ACTIVATE_WINDOWLESS);
                // The site sets the flag when its picture is already right; otherwise the whole
                // area is invalidated, with its background, so that the container draws the
                // control.
                if (!noRedraw) windowless->InvalidateRect(nullptr, TRUE);
                // The reference from QueryInterface passes to the member, so this path has no
                // Release; the refusing path below must have one.
                m_inPlaceSite = windowless;
                m_windowless = true;
                return S_OK;
            }
            windowless->Release();
        }
        ::IOleInPlaceSite* site = nullptr;
        // A site without in-place support leaves the control inactive but is no error. The
        // container can still draw it through the view object.
        if (FAILED(m_site->QueryInterface(::IID_IOleInPlaceSite, reinterpret_cast<void**>(&site)))) return S_OK;
        if (site->CanInPlaceActivate() != S_OK) {
            site->Release();
            return S_OK;
        }
        site->OnInPlaceActivate();
        // Takes over the reference as above. The flag must change together with the pointer, since
        // InPlaceDeactivate chooses its call by it.
        m_inPlaceSite = site;
        m_windowless = false;
        return S_OK;
    }

    // Not counted, for the same reason as in the property point: the control has to outlive this
    // object.
    IDispatch* m_control;
    ::CLSID m_clsid;
    ::IID m_eventIid;
    // Draw calls this with m_paintContext unchanged, so function and context must stay valid as
    // long as the control can be drawn.
    PaintFunction m_paint;
    void* m_paintContext;
    // Held by value, so a pointer to it stays valid only while the control is referenced, which
    // the point's own AddRef ensures.
    CPropertyNotifyPoint m_propertyNotify;
    ::ITypeLib* m_library = nullptr;
    ::ITypeInfo* m_dispatchInfo = nullptr;
    ::ITypeInfo* m_interfaceInfo = nullptr;
    ::ITypeInfo* m_classInfo = nullptr;
    ::IOleClientSite* m_site = nullptr;
    ::IOleInPlaceSite* m_inPlaceSite = nullptr;
    // Activated through IOleInPlaceSiteWindowless, which m_inPlaceSite then is.
    bool m_windowless = false;
    ::IOleAdviseHolder* m_adviseHolder = nullptr;
    ::IAdviseSink* m_viewSink = nullptr;
    ::DWORD m_viewAspects = 0;
    ::DWORD m_viewFlags = 0;
    // Two by one centimetres (HIMETRIC) until the container says otherwise.
    ::SIZEL m_extent{2000, 1000};
    ::RECT m_position{0, 0, 0, 0};
};

CControlFramework::CControlFramework(IDispatch* control, REFCLSID clsid, REFIID dispatchIid, REFIID eventIid,
                                     PaintFunction paint, void* paintContext)
    : m_implementation(new Implementation(control, clsid, dispatchIid, eventIid, paint, paintContext)) {}

// Deleted directly and never through Release, which would act on the control's count.
CControlFramework::~CControlFramework() { delete m_implementation; }

// Answers for the framework's interfaces only. IUnknown and IDispatch are not among them and give
// E_NOINTERFACE, so the control has to answer those itself.
HRESULT CControlFramework::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = m_implementation->Find(System(iid));
    if (*object == nullptr) return E_NOINTERFACE;
    // Counts on the control, since the helper has no counter of its own.
    m_implementation->AddRef();
    return S_OK;
}

// Knows the property point alone; for the event interface it reports CONNECT_E_NOCONNECTION.
HRESULT CControlFramework::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
    if (point == nullptr) return E_POINTER;
    *point = nullptr;
    if (!::IsEqualIID(System(iid), ::IID_IPropertyNotifySink)) return CONNECT_E_NOCONNECTION;
    *point = reinterpret_cast<IConnectionPoint*>(static_cast<::IConnectionPoint*>(&m_implementation->m_propertyNotify));
    // The point shares the control's count, so a reference through the helper is the one that the
    // point's Release gives back.
    m_implementation->AddRef();
    return S_OK;
}

HRESULT CControlFramework::EnumConnectionPoints(IConnectionPoint* own, IEnumConnectionPoints** points) {
    // The control's own point comes first, then the property point. The inner cast selects the
    // system interface by type before the outer one merely relabels the pointer. The count passed
    // below must match this array.
    IConnectionPoint* all[] = {
        own, reinterpret_cast<IConnectionPoint*>(static_cast<::IConnectionPoint*>(&m_implementation->m_propertyNotify))};
    return CreateConnectionPointEnumerator(all, 2, points);
}

// When this is true the dispatch description is present too, because the interface description is
// only ever obtained from it. GetTypeInfo, GetIDsOfNames and Invoke rely on that.
bool CControlFramework::HasTypeInfo() const { return m_implementation->m_interfaceInfo != nullptr; }

HRESULT CControlFramework::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CControlFramework::GetTypeInfo(UINT index, LCID, ITypeInfo** typeInfo) {
    if (typeInfo == nullptr) return E_POINTER;
    *typeInfo = nullptr;
    // Index 0 is the only valid one, matching the count of 1 above.
    if (index != 0) return DISP_E_BADINDEX;
    // Callers get the dispatch description, while name lookup and Invoke use the function table
    // half. The added reference belongs to the caller.
    m_implementation->m_dispatchInfo->AddRef();
    *typeInfo = reinterpret_cast<ITypeInfo*>(m_implementation->m_dispatchInfo);
    return S_OK;
}

HRESULT CControlFramework::GetIDsOfNames(LPOLESTR* names, UINT count, LCID, DISPID* dispids) {
    // The first name is the member and any further ones are its parameters. The names are resolved
    // against the same description that Invoke uses, so the identifiers fit.
    return ::DispGetIDsOfNames(m_implementation->m_interfaceInfo, reinterpret_cast<::LPOLESTR*>(names), count,
                               reinterpret_cast<::DISPID*>(dispids));
}

HRESULT CControlFramework::Invoke(DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result,
                                  EXCEPINFO* exception, UINT* argumentError) {
    // DispInvoke calls through the function table of the pointer it is given, so m_control must
    // point to the very interface that m_interfaceInfo describes. It also converts the arguments
    // to the declared types and reports the position of one that does not fit in argumentError.
    return ::DispInvoke(m_implementation->m_control, m_implementation->m_interfaceInfo, member, flags,
                        reinterpret_cast<::DISPPARAMS*>(params), reinterpret_cast<::VARIANT*>(result),
                        reinterpret_cast<::EXCEPINFO*>(exception), argumentError);
}

}  // namespace platform
