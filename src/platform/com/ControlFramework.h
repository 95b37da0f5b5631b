// What a control's framework supplies besides the control's own interfaces: on Windows the
// OLE control interfaces a container uses to site an invisible-at-run-time control (site,
// in-place activation, view, persistence, quick activation, property pages, data object),
// class information, the property notification connection point, and dispatch through the
// module's type library. The control holds one as a member and hands it every interface
// question it does not answer itself; every call comes on the control's thread. Without
// OLE (POSIX) it answers no interface and offers no type information, and the control's
// own dispatch table serves.
#pragma once

#include "platform/Canvas.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Dispatch.h"

namespace platform {

class CControlFramework {
public:
    // Paints the control's placeholder into `bounds`; `control` is the control itself.
    using PaintFunction = void (*)(void* control, Canvas& canvas, const CanvasRect& bounds);

    // `control` is the control's dual interface, also its identity (IUnknown); the
    // framework's interfaces delegate their references to it. `dispatchIid` is the dual
    // interface described by the type library, `eventIid` the control's event interface.
    CControlFramework(IDispatch* control, REFCLSID clsid, REFIID dispatchIid, REFIID eventIid, PaintFunction paint,
                      void* paintContext);
    ~CControlFramework();
    CControlFramework(const CControlFramework&) = delete;
    CControlFramework& operator=(const CControlFramework&) = delete;

    // One of the framework's interfaces with a reference added, else E_NOINTERFACE.
    HRESULT QueryInterface(REFIID iid, void** object);
    // The property notification point; CONNECT_E_NOCONNECTION for any other interface.
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point);
    // Every point of the control: `own`, the control's event point, then the framework's.
    HRESULT EnumConnectionPoints(IConnectionPoint* own, IEnumConnectionPoints** points);

    // True when the module's type library describes the dual interface; the four calls
    // below then serve the control's IDispatch, with the conversions of arguments the
    // system's dispatch makes (a number given as text, a text given as a number).
    bool HasTypeInfo() const;
    HRESULT GetTypeInfoCount(UINT* count);
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo);
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, LCID locale, DISPID* dispids);
    HRESULT Invoke(DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   UINT* argumentError);

private:
    struct Implementation;
    Implementation* m_implementation;
};

}  // namespace platform
