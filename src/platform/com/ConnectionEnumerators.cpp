/*
 * Builds COM enumerators over a fixed list of connections or connection points. Both public
 * functions go through one template, which copies the items into a snapshot, adds a reference to
 * each, and hands back an enumerator at position 0 with one reference for the caller. Clones share
 * the snapshot through a shared_ptr and keep only their own position, so the items are released
 * when the last enumerator sharing it is deleted.
 */
#include <atomic>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/com/ConnectionPoint.h"

namespace platform {
namespace {

// These overloads let the templates count references alike on a CONNECTDATA, through its pUnk, and
// on a bare pointer.
IUnknown* Interface(const CONNECTDATA& item) { return item.pUnk; }
IUnknown* Interface(IConnectionPoint* item) { return item; }

// The items an enumerator and its clones walk, each holding one reference on its interface.
template <class Item>
class CSnapshot {
public:
    CSnapshot(const Item* items, std::size_t count) : m_items(items, items + count) {
        for (const Item& item : m_items) Interface(item)->AddRef();
    }
    ~CSnapshot() {
        for (const Item& item : m_items) Interface(item)->Release();
    }
    // A copy would release references it never added.
    CSnapshot(const CSnapshot&) = delete;
    CSnapshot& operator=(const CSnapshot&) = delete;

    const std::vector<Item>& Items() const { return m_items; }

private:
    std::vector<Item> m_items;
};

template <class Enumerator, class Item>
class CEnumerator final : public Enumerator {
public:
    CEnumerator(std::shared_ptr<const CSnapshot<Item>> snapshot, std::size_t position)
        : m_snapshot(std::move(snapshot)), m_position(position) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, EnumeratorIid())) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<Enumerator*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

    // With 3 items at position 2, a count of 2 copies one, leaves the position at 3 and gives
    // S_FALSE. A count of 0 with a non-null array gives S_OK even at the end.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* fetched) override {
        if (fetched != nullptr) *fetched = 0;
        if (items == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
        const std::vector<Item>& all = m_snapshot->Items();
        ULONG copied = 0;
        for (; copied < count && m_position < all.size(); ++copied, ++m_position) {
            items[copied] = all[m_position];
            Interface(items[copied])->AddRef();
        }
        if (fetched != nullptr) *fetched = copied;
        return copied == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // The position never passes the size, so this cannot wrap, and comparing against what is
        // left avoids adding a large count to the position. With 5 items at position 3, Skip(4)
        // stops at 5 with S_FALSE, while Skip(2) also reaches 5 but gives S_OK.
        const std::size_t left = m_snapshot->Items().size() - m_position;
        if (count > left) {
            m_position += left;
            return S_FALSE;
        }
        m_position += count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        m_position = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Enumerator** copy) override {
        if (copy == nullptr) return E_POINTER;
        *copy = new (std::nothrow) CEnumerator(m_snapshot, m_position);
        return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
    }

private:
    // Private, so an enumerator ends only through Release and cannot be put on the stack.
    ~CEnumerator() = default;

    static REFIID EnumeratorIid() {
        if constexpr (std::is_same_v<Item, CONNECTDATA>) {
            return IID_IEnumConnections;
        } else {
            return IID_IEnumConnectionPoints;
        }
    }

    std::atomic<ULONG> m_references{1};
    const std::shared_ptr<const CSnapshot<Item>> m_snapshot;
    std::size_t m_position;
};

template <class Enumerator, class Item>
HRESULT CreateEnumerator(const Item* items, std::size_t count, Enumerator** enumerator) {
    if (enumerator == nullptr) return E_POINTER;
    *enumerator = nullptr;
    // A null list is accepted with count 0, as an empty vector's data() may be null; the
    // enumerator then starts at its end.
    if (items == nullptr && count != 0) return E_INVALIDARG;
    std::shared_ptr<const CSnapshot<Item>> snapshot(new (std::nothrow) CSnapshot<Item>(items, count));
    if (snapshot == nullptr) return E_OUTOFMEMORY;
    *enumerator = new (std::nothrow) CEnumerator<Enumerator, Item>(std::move(snapshot), 0);
    return *enumerator != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT CreateConnectionEnumerator(const CONNECTDATA* connections, std::size_t count,
                                   IEnumConnections** enumerator) {
    return CreateEnumerator(connections, count, enumerator);
}

HRESULT CreateConnectionPointEnumerator(IConnectionPoint* const* points, std::size_t count,
                                        IEnumConnectionPoints** enumerator) {
    return CreateEnumerator(points, count, enumerator);
}

}  // namespace platform
