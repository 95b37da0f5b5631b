// The built-in proxy of IDispatch: each of its calls, Invoke included, runs on the thread
// that owns the object, with the caller's own argument and result variants, while the
// calling thread waits. Created by CoGetInterfaceAndReleaseStream for IID_IDispatch.
#pragma once

#include "platform/com/Dispatch.h"
#include "platform/com/InterfaceProxy.h"

namespace platform {

class CDispatchProxy : public TInterfaceProxy<IDispatch> {
public:
    using TInterfaceProxy<IDispatch>::TInterfaceProxy;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* dispids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;
};

}  // namespace platform
