/*
 * Carries an interface reference from one thread to another inside a stream object. Marshalling
 * queries the object for the interface and keeps that reference as a stub in the apartment queue
 * if the thread has one, or directly otherwise. Unmarshalling asks the object itself when it was
 * stored directly or the caller is on the owning thread, and otherwise builds a proxy around the
 * stub. The stub can be moved out once; whatever the stream still holds at its last Release is
 * given back then.
 */
#include "platform/com/Marshal.h"

#include <atomic>
#include <new>

#include "platform/com/InterfaceProxy.h"
#include "platform/com/posix/ApartmentQueue.h"

namespace platform {
namespace {

// Lets CoGetInterfaceAndReleaseStream recognise the streams made here.
constexpr IID IID_MarshalStream = {0x6B1E2C41, 0x93A7, 0x4D0F, {0x8E, 0x52, 0x1C, 0x7A, 0x3B, 0x90, 0xD4, 0x15}};

// Holds the marshalled reference until a thread takes it out: as a stub of the owning
// single-threaded apartment, or as the object itself for the multithreaded apartment.
class CMarshalStream : public IStream {
public:
    CMarshalStream(std::shared_ptr<ApartmentQueue> owner, std::shared_ptr<MarshalStub> stub, IUnknown* direct,
                   REFIID iid)
        : m_owner(std::move(owner)), m_stub(std::move(stub)), m_direct(direct), m_iid(iid) {}
    virtual ~CMarshalStream() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IStream) || IsEqualIID(iid, IID_MarshalStream)) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) {
            // A stub moved into a proxy's channel leaves m_stub null, so only a reference that no
            // proxy took is returned here. A stub exists only with a queue, so m_owner is not
            // null.
            if (m_stub != nullptr) m_owner->ReleaseStub(m_stub);
            if (m_direct != nullptr) m_direct->Release();
            delete this;
        }
        return left;
    }

    // The reference of a single-threaded apartment's object, taken over by its stub.
    void HoldStub(std::shared_ptr<MarshalStub> stub) { m_stub = std::move(stub); }

    HRESULT Unmarshal(REFIID iid, void** object) {
        if (!IsCurrentThreadInitialized()) return CO_E_NOTINITIALIZED;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, m_iid)) return E_NOINTERFACE;
        if (m_direct != nullptr) return m_direct->QueryInterface(iid, object);
        // The stub is gone once a proxy was attempted, so a later unmarshal from the same stream
        // ends here.
        if (m_stub == nullptr) return E_UNEXPECTED;
        if (m_owner->IsCurrentThreadOwner()) return m_stub->object->QueryInterface(iid, object);
        if (m_owner->Gone()) return RPC_E_DISCONNECTED;
        // The proxy must match the marshalled interface; the requested iid may be plain IUnknown
        // and is asked of the finished proxy.
        const ProxyFactory factory = FindInterfaceProxy(m_iid);
        if (factory == nullptr) return E_NOINTERFACE;
        void* proxy = nullptr;
        const HRESULT made = factory(CCallChannel(m_owner, std::move(m_stub), m_iid), &proxy);
        if (FAILED(made)) return made;
        auto* unknown = static_cast<IUnknown*>(proxy);
        const HRESULT asked = unknown->QueryInterface(iid, object);
        // Drops the factory's reference; on success the caller keeps the one QueryInterface added.
        unknown->Release();
        return asked;
    }

private:
    std::shared_ptr<ApartmentQueue> m_owner;
    std::shared_ptr<MarshalStub> m_stub;
    IUnknown* m_direct;
    const IID m_iid;
    std::atomic<ULONG> m_references{1};
};

}  // namespace

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* object, IStream** stream) {
    if (stream == nullptr) return E_POINTER;
    *stream = nullptr;
    if (object == nullptr) return E_INVALIDARG;
    if (!IsCurrentThreadInitialized()) return CO_E_NOTINITIALIZED;
    std::shared_ptr<ApartmentQueue> owner = CurrentApartmentQueue();
    // Checked here so that an interface without a proxy fails while marshalling, not later on the
    // receiving thread.
    if (owner != nullptr && FindInterfaceProxy(iid) == nullptr) return E_NOINTERFACE;
    IUnknown* marshalled = nullptr;
    const HRESULT asked = object->QueryInterface(iid, reinterpret_cast<void**>(&marshalled));
    if (FAILED(asked)) return asked;
    if (marshalled == nullptr) return E_NOINTERFACE;
    auto* made = new (std::nothrow) CMarshalStream(owner, nullptr, owner != nullptr ? nullptr : marshalled, iid);
    if (made == nullptr) {
        marshalled->Release();
        return E_OUTOFMEMORY;
    }
    // The stub is added only once the stream exists, so a failed allocation has just the plain
    // reference to release.
    if (owner != nullptr) made->HoldStub(owner->AddStub(marshalled));
    *stream = made;
    return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID iid, void** object) {
    if (object == nullptr) {
        if (stream != nullptr) stream->Release();
        return E_INVALIDARG;
    }
    *object = nullptr;
    if (stream == nullptr) return E_INVALIDARG;
    CMarshalStream* ours = nullptr;
    if (FAILED(stream->QueryInterface(IID_MarshalStream, reinterpret_cast<void**>(&ours))) || ours == nullptr) {
        stream->Release();
        return E_INVALIDARG;
    }
    const HRESULT result = ours->Unmarshal(iid, object);
    // Returns the reference that the query above added; the next line gives up the caller's own,
    // even when Unmarshal failed.
    ours->Release();
    stream->Release();
    return result;
}

}  // namespace platform
