// The C functions of koru.h: each checks its handle and thread, then calls the control
// through its dual interface, or its dispatch interface for the properties, as a till
// does. No C++ exception leaves this file.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>
#include <initializer_list>
#include <limits>
#include <new>

#include "capi/CapiSession.h"
#include "capi/JournalView.h"
#include "control/KoruMembers.h"
#include "platform/Memory.h"
#include "platform/Profile.h"
#include "platform/com/BstrText.h"
#include "platform/com/CodePage.h"
#include "support/ErrorCodes.h"
#include "support/Logger.h"

using namespace platform;

// What a koru_t points to. The object is created by koru_create, deleted by koru_destroy, and used
// on the thread that created it.
struct koru {
    capi::CapiSession session;
    // Whether a session was opened, so the process's journal status is this control's.
    bool opened = false;
    // The texts koru_journal_status hands out.
    capi::JournalHealth journal;
};

namespace {

// One control per process: the controller, the logger and the session data are the process's.
std::atomic<bool> controlExists{false};

// Int16 matters only when a value is set, where it narrows the range; a read treats both integer
// kinds alike.
enum class Kind { Int32, Int16, Text };

struct PropertyInfo {
    koru_property id;
    Kind kind;
    bool get;
    bool set;
};

// The suffixes are the words KORU_PROPERTIES uses for a type, so that KIND_##type pastes into one
// of these names.
constexpr Kind KIND_Long = Kind::Int32;
constexpr Kind KIND_Short = Kind::Int16;
constexpr Kind KIND_Text = Kind::Text;
// The same pasting for access: an entry marked Get becomes GETS_Get = true and SETS_Get = false,
// thus readable but not settable.
constexpr bool GETS_Get = true, GETS_Put = false, GETS_GetPut = true;
constexpr bool SETS_Get = false, SETS_Put = true, SETS_GetPut = true;

// Built from the same list as the control's members, so a property added there appears here
// without a second edit.
constexpr PropertyInfo PROPERTIES[] = {
#define KORU_C_PROPERTY(dispidName, cName, dispid, member, type, access, note) \
    {cName, KIND_##type, GETS_##access, SETS_##access},
    KORU_PROPERTIES(KORU_C_PROPERTY)
#undef KORU_C_PROPERTY
};

// koru.h numbers its properties as the control does.
#define KORU_C_PROPERTY_NUMBER(dispidName, cName, dispid, member, type, access, note) \
    static_assert(cName == dispid, #cName);
// GetProperty and PutProperty pass the C number to Invoke as the dispatch id, without a lookup. A
// number that differed would reach another member, so it stops the build instead.
KORU_PROPERTIES(KORU_C_PROPERTY_NUMBER)
#undef KORU_C_PROPERTY_NUMBER

const PropertyInfo* FindProperty(koru_property id) {
    // A C caller can pass any integer as a koru_property, so an id outside the table is an
    // expected case and gives null.
    for (const PropertyInfo& info : PROPERTIES) {
        if (info.id == id) return &info;
    }
    return nullptr;
}

// Why this thread's last koru_create failed, for koru_last_create_failure.
thread_local std::string createFailure;

// Whether koru.ini is in `folder` (null: the working folder); else createFailure says why not.
bool SettingsFileThere(const char* folder) {
    // With an error_code the filesystem queries report failure by returning false instead of
    // throwing through the C interface.
    std::error_code error;
    const bool working = folder == nullptr || folder[0] == '\0';
    const std::filesystem::path place = working ? std::filesystem::current_path(error) : std::filesystem::path(folder);
    // Checked before the file, so that a mistyped folder name is reported as such and not as a
    // missing koru.ini.
    if (!working && !std::filesystem::is_directory(place, error)) {
        createFailure = "the settings folder " + place.string() + " does not exist or is not a folder";
        return false;
    }
    // Also false when koru.ini is a directory or its state cannot be read; the message is the same
    // for these.
    if (!std::filesystem::is_regular_file(place / "koru.ini", error)) {
        createFailure = std::string(working ? "the working folder " : "the settings folder ") + place.string() +
                        " holds no koru.ini";
        return false;
    }
    return true;
}

// The checks every call on a handle starts with; KORU_OK lets it go on.
koru_status Enter(const koru_t* k, bool fromCallback) {
    // The order matters: the null test guards the two that follow, and the thread test comes
    // before InCallback, whose plain flag belongs to the owner thread. `fromCallback` says that
    // the function may also be called from within the event callback.
    if (k == nullptr) return KORU_INVALID_ARGUMENT;
    if (!k->session.OnOwnerThread()) return KORU_WRONG_THREAD;
    if (!fromCallback && k->session.InCallback()) return KORU_NOT_ALLOWED;
    return KORU_OK;
}

// Whether `text` is UTF-8 of which every character has a Windows-1252 form: the control
// hands texts to the terminal in that code page, where anything else would arrive as '?'.
bool SendableText(const char* text) {
    // Null stands for an argument not given, which has nothing to convert; callers that need a
    // text test for null themselves.
    if (text == nullptr) return true;
    // A length of -1 includes the terminator, so even an empty text counts 1, and 0 can only mean
    // malformed UTF-8 or another failure.
    const int characters = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (characters <= 0) return false;
    std::vector<OLECHAR> wide(static_cast<std::size_t>(characters));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), characters) != characters) return false;
    // Each character has at most one byte in the code page.
    std::vector<char> bytes(static_cast<std::size_t>(characters));
    // Set when a character has no form in the code page. "é" with its terminator is two wide
    // characters and two bytes, and passes; a Cyrillic letter sets the flag and the text is
    // refused.
    BOOL lost = FALSE;
    const int written =
        WideCharToMultiByte(CP_WINDOWS_1252, 0, wide.data(), characters, bytes.data(), characters, nullptr, &lost);
    return written == characters && !lost;
}

// The operator id as the optional argument: omitted for NULL, so the control repeats the
// previous one.
class OperatorArgument {
public:
    explicit OperatorArgument(const char* operid) {
        VariantInit(&m_value);
        if (operid != nullptr) {
            m_value.vt = VT_BSTR;
            m_value.bstrVal = Utf8ToBstr(operid);
        } else {
            // COM's usual mark for an optional argument left out. An empty string takes the branch
            // above and is passed as a given, empty id.
            m_value.vt = VT_ERROR;
            m_value.scode = DISP_E_PARAMNOTFOUND;
        }
    }
    // Frees the BSTR if there is one. The deleted copy operations keep two objects from freeing
    // the same one.
    ~OperatorArgument() { VariantClear(&m_value); }
    OperatorArgument(const OperatorArgument&) = delete;
    OperatorArgument& operator=(const OperatorArgument&) = delete;
    // False only if a given id could not be converted. Callers have run SendableText by then, so
    // they report this as lack of memory.
    bool Valid() const { return m_value.vt != VT_BSTR || m_value.bstrVal != nullptr; }
    // A shallow copy: the BSTR in it still belongs to this object, which must therefore outlive
    // the call that uses it.
    VARIANT Get() const { return m_value; }

private:
    VARIANT m_value;
};

// A text argument the control borrows for one call; null stays null.
class TextArgument {
public:
    explicit TextArgument(const char* text) : m_text(text != nullptr ? Utf8ToBstr(text) : nullptr), m_given(text) {}
    ~TextArgument() { SysFreeString(m_text); }
    TextArgument(const TextArgument&) = delete;
    TextArgument& operator=(const TextArgument&) = delete;
    // m_given tells the two null cases apart: no text was given, which is valid, or the conversion
    // of a given one failed.
    bool Valid() const { return m_given == nullptr || m_text != nullptr; }
    BSTR Get() const { return m_text; }

private:
    BSTR m_text;
    const char* m_given;
};

// Success needs both a succeeding HRESULT and a return value of 1. S_OK with 0 is a refusal, and
// so is a failing HRESULT other than the two named above it.
koru_status Outcome(HRESULT hr, LONG retVal) {
    if (hr == E_INVALIDARG) return KORU_INVALID_ARGUMENT;
    if (hr == E_OUTOFMEMORY) return KORU_NO_MEMORY;
    return SUCCEEDED(hr) && retVal == 1 ? KORU_OK : KORU_REFUSED;
}

using AmountMethod = HRESULT (IKoruCtrl::*)(LONG, VARIANT, LONG*);

// The terminal reads an amount as an unsigned number, so a negative one would be paid as
// more than 2^31.
bool Amounts(std::initializer_list<int32_t> amounts) {
    // Zero passes. -1 does not: as an unsigned 32-bit number it would read 4294967295.
    for (const int32_t amount : amounts) {
        if (amount < 0) return false;
    }
    return true;
}

// The shared path of the methods that take one number and an operator id. The handle is checked
// before the arguments, and the arguments before anything is allocated.
koru_status CallCode(koru_t* k, AmountMethod method, int32_t value, const char* operid) {
    const koru_status entered = Enter(k, false);
    if (entered != KORU_OK) return entered;
    if (!SendableText(operid)) return KORU_INVALID_ARGUMENT;
    OperatorArgument oper(operid);
    if (!oper.Valid()) return KORU_NO_MEMORY;
    // Starts at 0, so a method that fails without setting it cannot look like a success.
    LONG retVal = 0;
    const HRESULT hr = (k->session.Control()->*method)(value, oper.Get(), &retVal);
    return Outcome(hr, retVal);
}

koru_status CallAmount(koru_t* k, AmountMethod method, int32_t amount, const char* operid) {
    // CallCode makes the same check again. It is made here as well so that a wrong thread is
    // reported ahead of a negative amount.
    const koru_status entered = Enter(k, false);
    if (entered != KORU_OK) return entered;
    if (!Amounts({amount})) return KORU_INVALID_ARGUMENT;
    return CallCode(k, method, amount, operid);
}

// Takes the full 32 bits so that the test comes before any narrowing: 40000 cast to a SHORT would
// turn into -25536.
bool IsShort(int32_t value) {
    return value >= std::numeric_limits<SHORT>::min() && value <= std::numeric_limits<SHORT>::max();
}

// Reads a property through the dispatch interface into `value`, which the caller clears.
koru_status GetProperty(koru_t* k, koru_property property, Kind wanted, VARIANT* value) {
    // Properties may be read within the event callback, hence `true`.
    const koru_status entered = Enter(k, true);
    if (entered != KORU_OK) return entered;
    const PropertyInfo* info = FindProperty(property);
    // Only text against number is compared, so asking for Int32 also accepts an Int16 property,
    // while a text property read as a number is refused.
    if (info == nullptr || !info->get || (info->kind == Kind::Text) != (wanted == Kind::Text)) {
        return KORU_INVALID_ARGUMENT;
    }
    DISPPARAMS none{};
    const HRESULT hr = k->session.Control()->Invoke(property, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                                    &none, value, nullptr, nullptr);
    // A getter's S_FALSE still gives its value (a declared-false flag, a refused buffer).
    return FAILED(hr) ? KORU_REFUSED : KORU_OK;
}

koru_status PutProperty(koru_t* k, koru_property property, VARIANT value) {
    // COM requires the new value of a property put to be a named argument with this id. The
    // value's BSTR, if any, stays the caller's to clear.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    const HRESULT hr = k->session.Control()->Invoke(property, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                                                    &params, nullptr, nullptr, nullptr);
    if (hr == E_INVALIDARG) return KORU_INVALID_ARGUMENT;
    // Stricter than the getter: S_FALSE means here that the value was not taken as asked, and
    // counts as refused.
    return hr == S_OK ? KORU_OK : KORU_REFUSED;
}

// Null for an unknown, read-only or wrong-kind property. The entry itself is returned because
// koru_set_int still needs to know whether the value must fit 16 bits.
const PropertyInfo* Settable(koru_property property, bool text) {
    const PropertyInfo* info = FindProperty(property);
    if (info == nullptr || !info->set || (info->kind == Kind::Text) != text) return nullptr;
    return info;
}

}  // namespace

extern "C" {

koru_t* koru_create(const char* settings_dir, koru_status* why) {
    // Stands in when the caller passes no `why`, so the code below can set the status without
    // testing for null.
    koru_status ignored = KORU_OK;
    koru_status& status = why != nullptr ? *why : ignored;
    // Cleared first so that the text of an earlier attempt cannot be taken for this one's; only
    // the settings check writes it again.
    createFailure.clear();
    // Without its file the control would run on defaults and fail only at Open, with a
    // reason (DisplayWidth missing) that does not point at the folder.
    if (!SettingsFileThere(settings_dir) && !HasProfileOverrides()) {
        status = KORU_NO_SETTINGS;
        return nullptr;
    }
    // The exchange tests and claims in one step, so of two threads creating at once only one goes
    // on. Each failure after this point must give the claim back, or no control could be created
    // again in this process.
    bool expected = false;
    if (!controlExists.compare_exchange_strong(expected, true)) {
        status = KORU_ALREADY_EXISTS;
        return nullptr;
    }
    // Done after the claim, so a refused second koru_create does not move the settings folder
    // under the control that exists, and before Start, so the new control finds it.
    SetSettingsFolder(settings_dir);
    koru_t* k = new (std::nothrow) koru();
    if (k == nullptr) {
        controlExists.store(false);
        status = KORU_NO_MEMORY;
        return nullptr;
    }
    status = k->session.Start();
    if (status != KORU_OK) {
        // The session is torn down before the claim is released; the other way round, another
        // thread could create a control while this one still exists.
        delete k;
        controlExists.store(false);
        return nullptr;
    }
    return k;
}

void koru_destroy(koru_t* k) {
    // There is no status to return, so a null handle, a wrong thread or a call from within the
    // callback does nothing, and the control and its claim remain.
    if (Enter(k, false) != KORU_OK) return;
    delete k;
    controlExists.store(false);
}

koru_status koru_open(koru_t* k) {
    const koru_status entered = Enter(k, false);
    if (entered != KORU_OK) return entered;
    LONG retVal = 0;
    const HRESULT hr = k->session.Control()->Open(&retVal);
    const koru_status status = Outcome(hr, retVal);
    // Set by the first successful open and not reset by koru_close, so the journal status of the
    // process still counts as this control's after closing.
    if (status == KORU_OK) k->opened = true;
    return status;
}

koru_status koru_close(koru_t* k) {
    const koru_status entered = Enter(k, false);
    if (entered != KORU_OK) return entered;
    LONG retVal = 0;
    const HRESULT hr = k->session.Control()->Close(&retVal);
    return Outcome(hr, retVal);
}

koru_status koru_purchase(koru_t* k, int32_t amount, const char* operid) {
    // The functions for a single amount differ only in the control method they name; the checks
    // and the conversion are in CallAmount and CallCode.
    return CallAmount(k, &IKoruCtrl::Purchase, amount, operid);
}
koru_status koru_return(koru_t* k, int32_t amount, const char* operid) {
    return CallAmount(k, &IKoruCtrl::Return, amount, operid);
}
koru_status koru_reversal(koru_t* k, int32_t amount, const char* operid) {
    return CallAmount(k, &IKoruCtrl::Reversal, amount, operid);
}
koru_status koru_withdraw(koru_t* k, int32_t amount, const char* operid) {
    return CallAmount(k, &IKoruCtrl::Withdraw, amount, operid);
}
koru_status koru_deposit(koru_t* k, int32_t amount, const char* operid) {
    return CallAmount(k, &IKoruCtrl::Deposit, amount, operid);
}
koru_status koru_add_tips(koru_t* k, int32_t amount, const char* operid) {
    return CallAmount(k, &IKoruCtrl::AddTips, amount, operid);
}
koru_status koru_authorisation(koru_t* k, int32_t amount, const char* operid) {
    return CallAmount(k, &IKoruCtrl::Authorisation, amount, operid);
}
koru_status koru_capture(koru_t* k, int32_t amount, const char* operid) {
    return CallAmount(k, &IKoruCtrl::Capture, amount, operid);
}
koru_status koru_administration(koru_t* k, int32_t adm_code, const char* operid) {
    // Codes are limited to 16 unsigned bits, 0 to 65535. This comes before the handle checks, so a
    // code out of range is reported even on the wrong thread.
    if (adm_code < 0 || adm_code > 0xFFFF) return KORU_INVALID_ARGUMENT;
    return CallCode(k, &IKoruCtrl::Administration, adm_code, operid);
}

koru_status koru_cashback(koru_t* k, int32_t total, int32_t purchase, const char* operid) {
    const koru_status entered = Enter(k, false);
    if (entered != KORU_OK) return entered;
    // Cashback takes two amounts and so does not fit AmountMethod; the steps of CallAmount and
    // CallCode are repeated here in the same order.
    if (!Amounts({total, purchase}) || !SendableText(operid)) return KORU_INVALID_ARGUMENT;
    OperatorArgument oper(operid);
    if (!oper.Valid()) return KORU_NO_MEMORY;
    LONG retVal = 0;
    const HRESULT hr = k->session.Control()->Cashback(total, purchase, oper.Get(), &retVal);
    return Outcome(hr, retVal);
}

koru_status koru_transfer_v1(koru_t* k, int32_t type, const char* operid, int32_t total_amount,
                             int32_t total_purchase_amount, int32_t top_up_amount, const char* top_up_details,
                             const char* data) {
    const koru_status entered = Enter(k, false);
    if (entered != KORU_OK) return entered;
    if (type < 0 || type > 0xFF) return KORU_INVALID_ARGUMENT;
    if (!Amounts({total_amount, total_purchase_amount, top_up_amount})) return KORU_INVALID_ARGUMENT;
    if (!SendableText(operid) || !SendableText(top_up_details) || !SendableText(data)) return KORU_INVALID_ARGUMENT;
    // The three converted texts live until the function returns, which is after the control has
    // used them, and are freed on the early return as well.
    OperatorArgument oper(operid);
    TextArgument details(top_up_details);
    TextArgument text(data);
    if (!oper.Valid() || !details.Valid() || !text.Valid()) return KORU_NO_MEMORY;
    // Holds a plain integer and owns nothing, so it needs no VariantClear.
    VARIANT typeValue;
    VariantInit(&typeValue);
    typeValue.vt = VT_I4;
    typeValue.lVal = type;
    LONG retVal = 0;
    const HRESULT hr = k->session.Control()->TransferAmount(typeValue, oper.Get(), total_amount, total_purchase_amount,
                                                            top_up_amount, details.Get(), text.Get(), &retVal);
    return Outcome(hr, retVal);
}

koru_status koru_transfer(koru_t* k, const char* operid, int32_t type1, int32_t amount1, int32_t type2,
                          int32_t amount2, int32_t type3, int32_t amount3, const char* data,
                          const char* article_details) {
    const koru_status entered = Enter(k, false);
    if (entered != KORU_OK) return entered;
    if (!Amounts({amount1, amount2, amount3})) return KORU_INVALID_ARGUMENT;
    if (!SendableText(operid) || !SendableText(data) || !SendableText(article_details)) return KORU_INVALID_ARGUMENT;
    // This method takes the operator id as a plain BSTR and not as a VARIANT, so NULL arrives as a
    // null BSTR and not as an argument marked as left out.
    TextArgument oper(operid);
    TextArgument text(data);
    TextArgument details(article_details);
    if (!oper.Valid() || !text.Valid() || !details.Valid()) return KORU_NO_MEMORY;
    LONG retVal = 0;
    const HRESULT hr = k->session.Control()->TransferAmount_V2(oper.Get(), type1, amount1, type2, amount2, type3,
                                                               amount3, text.Get(), details.Get(), &retVal);
    return Outcome(hr, retVal);
}

koru_status koru_balance(koru_t* k, const char* operid) {
    const koru_status entered = Enter(k, false);
    if (entered != KORU_OK) return entered;
    if (!SendableText(operid)) return KORU_INVALID_ARGUMENT;
    OperatorArgument oper(operid);
    if (!oper.Valid()) return KORU_NO_MEMORY;
    LONG retVal = 0;
    const HRESULT hr = k->session.Control()->Balance(oper.Get(), &retVal);
    return Outcome(hr, retVal);
}

koru_status koru_device_attribute(koru_t* k, int32_t op2, const char* operid) {
    const koru_status entered = Enter(k, false);
    if (entered != KORU_OK) return entered;
    // Checked at full width, since the cast to SHORT below would quietly change a value that does
    // not fit.
    if (!IsShort(op2) || !SendableText(operid)) return KORU_INVALID_ARGUMENT;
    OperatorArgument oper(operid);
    if (!oper.Valid()) return KORU_NO_MEMORY;
    LONG retVal = 0;
    const HRESULT hr = k->session.Control()->DeviceAttribute(static_cast<SHORT>(op2), oper.Get(), &retVal);
    return Outcome(hr, retVal);
}

koru_status koru_send_data(koru_t* k, const char* data) {
    const koru_status entered = Enter(k, false);
    if (entered != KORU_OK) return entered;
    // Here the text is the whole point of the call, so null is refused, unlike the optional texts
    // elsewhere; an empty one passes.
    if (data == nullptr || !SendableText(data)) return KORU_INVALID_ARGUMENT;
    VARIANT buffer;
    VariantInit(&buffer);
    buffer.vt = VT_BSTR;
    buffer.bstrVal = Utf8ToBstr(data);
    if (buffer.bstrVal == nullptr) return KORU_NO_MEMORY;
    LONG retVal = 0;
    const HRESULT hr = k->session.Control()->SendData(buffer, &retVal);
    VariantClear(&buffer);
    return Outcome(hr, retVal);
}

koru_status koru_get_int(koru_t* k, koru_property property, int32_t* value) {
    if (value == nullptr) return KORU_INVALID_ARGUMENT;
    VARIANT result;
    VariantInit(&result);
    const koru_status status = GetProperty(k, property, Kind::Int32, &result);
    // A VT_I2 result fills only the 16 bits of iVal, so lVal may be read only for the wider type.
    // The sign is kept: -1 stays -1. On failure `*value` is left untouched.
    if (status == KORU_OK) *value = result.vt == VT_I2 ? result.iVal : result.lVal;
    VariantClear(&result);
    return status;
}

koru_status koru_set_int(koru_t* k, koru_property property, int32_t value) {
    const koru_status entered = Enter(k, true);
    if (entered != KORU_OK) return entered;
    const PropertyInfo* info = Settable(property, false);
    // An Int16 property refuses a value such as 40000 here, before the control sees it; the value
    // is then sent as VT_I4 for both kinds.
    if (info == nullptr || (info->kind == Kind::Int16 && !IsShort(value))) return KORU_INVALID_ARGUMENT;
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_I4;
    argument.lVal = value;
    return PutProperty(k, property, argument);
}

koru_status koru_get_text(koru_t* k, koru_property property, char* buffer, size_t size, size_t* needed) {
    // A null buffer is allowed with size 0, which is how a caller asks for the length alone.
    if (buffer == nullptr && size != 0) return KORU_INVALID_ARGUMENT;
    VARIANT result;
    VariantInit(&result);
    koru_status status = GetProperty(k, property, Kind::Text, &result);
    if (status == KORU_OK) {
        const std::string text = BstrToUtf8(result.vt == VT_BSTR ? result.bstrVal : nullptr);
        if (needed != nullptr) *needed = text.size() + 1;
        if (size > 0) {
            // Leaves room for the terminator. For "abc", `needed` is 4; with a size of 3 the
            // buffer gets "ab" and a terminator, and the status is KORU_BUFFER_TOO_SMALL. A size
            // of 0 gives that status for every text, even an empty one.
            const size_t copied = text.size() < size ? text.size() : size - 1;
            std::memcpy(buffer, text.data(), copied);
            buffer[copied] = '\0';
        }
        if (text.size() >= size) status = KORU_BUFFER_TOO_SMALL;
    }
    VariantClear(&result);
    return status;
}

koru_status koru_get_text_alloc(koru_t* k, koru_property property, char** text) {
    if (text == nullptr) return KORU_INVALID_ARGUMENT;
    *text = nullptr;
    VARIANT result;
    VariantInit(&result);
    koru_status status = GetProperty(k, property, Kind::Text, &result);
    if (status == KORU_OK) {
        const std::string utf8 = BstrToUtf8(result.vt == VT_BSTR ? result.bstrVal : nullptr);
        *text = static_cast<char*>(std::malloc(utf8.size() + 1));
        if (*text == nullptr) {
            status = KORU_NO_MEMORY;
        } else {
            std::memcpy(*text, utf8.c_str(), utf8.size() + 1);
        }
    }
    VariantClear(&result);
    return status;
}

koru_status koru_set_text(koru_t* k, koru_property property, const char* text) {
    const koru_status entered = Enter(k, true);
    if (entered != KORU_OK) return entered;
    if (Settable(property, true) == nullptr || !SendableText(text)) return KORU_INVALID_ARGUMENT;
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_BSTR;
    // A null text is set as an empty one. Without this the BSTR would be null, which the next line
    // takes for lack of memory.
    argument.bstrVal = Utf8ToBstr(text != nullptr ? text : "");
    if (argument.bstrVal == nullptr) return KORU_NO_MEMORY;
    // The status is kept and not returned at once, so that the wipe and the clear also happen when
    // the control refuses the text.
    const koru_status status = PutProperty(k, property, argument);
    // The text may be the cash register's card data: the converted copy is ours to wipe.
    platform::SecureZero(argument.bstrVal, SysStringByteLen(argument.bstrVal));
    VariantClear(&argument);
    return status;
}

// Serves both the texts of koru_get_text_alloc and the transactions of koru_last_transaction,
// since each is one malloc block. Null is allowed, as for free().
void koru_free(void* text) { std::free(text); }

koru_status koru_next_event(koru_t* k, koru_event* event, int timeout_ms) {
    const koru_status entered = Enter(k, false);
    if (entered != KORU_OK) return entered;
    if (event == nullptr) return KORU_INVALID_ARGUMENT;
    return k->session.NextEvent(event, timeout_ms);
}

// With no status to return, a null handle gives -1, the same as a session that has no descriptor.
int koru_event_fd(koru_t* k) { return k != nullptr ? k->session.EventDescriptor() : -1; }

koru_status koru_dispatch(koru_t* k) {
    // Refused within the callback, so that events are not dispatched from inside the handling of
    // another.
    const koru_status entered = Enter(k, false);
    if (entered != KORU_OK) return entered;
    return k->session.Dispatch();
}

koru_status koru_set_callback(koru_t* k, koru_event_callback callback, void* user) {
    const koru_status entered = Enter(k, false);
    if (entered != KORU_OK) return entered;
    // The handle goes along because the session has no other way to reach the koru that contains
    // it.
    k->session.SetCallback(callback, user, k);
    return KORU_OK;
}

koru_status koru_last_transaction(const char* settings_dir, koru_transaction** last) {
    // Takes no handle, so there is no thread to check and no control is needed. `*last` is already
    // null if memory runs out.
    try {
        return capi::ReadLastTransaction(settings_dir, last);
    } catch (const std::bad_alloc&) {
        return KORU_NO_MEMORY;
    }
}

koru_status koru_journal_status(koru_t* k, koru_journal* journal) {
    const koru_status entered = Enter(k, true);
    if (entered != KORU_OK) return entered;
    if (journal == nullptr) return KORU_INVALID_ARGUMENT;
    try {
        // Kept in the handle because the pointers given out below point into its strings. They
        // hold until the next call of this function on the handle, or until koru_destroy.
        k->journal = capi::JournalHealthNow(k->opened);
    } catch (const std::bad_alloc&) {
        return KORU_NO_MEMORY;
    }
    journal->state = k->journal.state;
    journal->failures = k->journal.failures;
    journal->path = k->journal.path.c_str();
    journal->failure = k->journal.failure.c_str();
    return KORU_OK;
}

const char* koru_error_text(int32_t code) { return ErrorCodeText(code); }

const char* koru_status_text(koru_status status) {
    // A C caller may pass a number that no case names; the line after the switch answers it, so
    // the result is never null. The texts are literals and must not be freed.
    switch (status) {
        case KORU_OK: return "KORU_OK";
        case KORU_REFUSED: return "KORU_REFUSED";
        case KORU_INVALID_ARGUMENT: return "KORU_INVALID_ARGUMENT";
        case KORU_ALREADY_EXISTS: return "KORU_ALREADY_EXISTS";
        case KORU_CREATE_FAILED: return "KORU_CREATE_FAILED";
        case KORU_TIMEOUT: return "KORU_TIMEOUT";
        case KORU_BUFFER_TOO_SMALL: return "KORU_BUFFER_TOO_SMALL";
        case KORU_WRONG_THREAD: return "KORU_WRONG_THREAD";
        case KORU_NOT_ALLOWED: return "KORU_NOT_ALLOWED";
        case KORU_NO_MEMORY: return "KORU_NO_MEMORY";
        case KORU_NO_JOURNAL: return "KORU_NO_JOURNAL";
        case KORU_READ_FAILED: return "KORU_READ_FAILED";
        case KORU_NO_SETTINGS: return "KORU_NO_SETTINGS";
    }
    return "unknown status";
}

const char* koru_version(void) { return KORU_LIBRARY_VERSION; }

// Must be called on the thread whose koru_create failed. The pointer is into that thread's own
// string, which its next koru_create clears.
const char* koru_last_create_failure(void) { return createFailure.c_str(); }

koru_status koru_set_setting(const char* section, const char* key, const char* value) {
    if (section == nullptr) {
        // A null section drops the overrides as a whole, whatever the key and value are.
        SetProfileOverride(nullptr, nullptr, nullptr);
        return KORU_OK;
    }
    // A line break would let one setting read as two lines of the file.
    for (const char* text : {section, key, value}) {
        if (text != nullptr && std::strpbrk(text, "\r\n") != nullptr) return KORU_INVALID_ARGUMENT;
    }
    // Section and key must both be named; a null value is let through to SetProfileOverride.
    // Overrides set before koru_create also let it go on without a koru.ini.
    if (key == nullptr || key[0] == '\0' || section[0] == '\0') return KORU_INVALID_ARGUMENT;
    SetProfileOverride(section, key, value);
    return KORU_OK;
}

// The logger's sink has the callback's form, so the till's function is the sink itself.
static_assert(std::is_same_v<koru_log_callback, Logger::LineSink>);
// Needs no handle: the logger is the process's, so a sink can be set before a control exists.
void koru_set_log_callback(koru_log_callback callback, void* user) { Logger::Instance().SetSink(callback, user); }

}  // extern "C"
