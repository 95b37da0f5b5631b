// The properties of IKoruCtrl: views of the session data store, the control's own state,
// single fields of the device attributes record, and the router values. All run on the
// control's thread; each store access copies one whole record under the store's lock.
#include <cstdio>
#include <cstring>

#include "control/DeviceAttributeFields.h"
#include "control/KoruCtrl.h"
#include "messages/LocalModeResultView.h"
#include "control/OperatorId.h"
#include "link/RouterSettings.h"
#include "platform/Memory.h"
#include "platform/com/BstrText.h"
#include "support/Logger.h"
#include "support/SessionDataStore.h"
#include "support/ErrorCodes.h"

using namespace platform;

namespace {

// What OperID was last set to; no command sends it.
char storedOperID[OPER_ID_SIZE + 1] = {};

// Room for a dotted IPv4 text at its longest: four groups of three digits and three dots.
constexpr std::size_t ROUTER_ADDRESS_MAX = 15;

// A record field may fill its array to the last byte without a terminator. strnlen stops at the
// capacity, so such a field gives its full size and nothing behind it is read.
int FieldLength(const char* field, std::size_t capacity) { return static_cast<int>(strnlen(field, capacity)); }

// A text argument in the ANSI code page: at most `capacity` bytes are kept, the length
// check is made by the caller on the character count.
struct AnsiText {
    char bytes[64];
    int length;
};

// The buffer is fixed at 64 bytes, which is why most callers test the length with LengthWithin
// first.
AnsiText ToAnsi(BSTR text) {
    AnsiText converted{};
    converted.length = BstrToAnsi(text, converted.bytes, sizeof converted.bytes);
    return converted;
}

// The ANSI form of the cash register's card data, converted in place and wiped when it
// goes, so that no copy outlives the one the control keeps.
class SecretAnsiText {
public:
    explicit SecretAnsiText(BSTR text) : m_length(BstrToAnsi(text, m_bytes, sizeof m_bytes)) {}
    ~SecretAnsiText() { platform::SecureZero(m_bytes, sizeof m_bytes); }
    SecretAnsiText(const SecretAnsiText&) = delete;
    SecretAnsiText& operator=(const SecretAnsiText&) = delete;

    // Copies `size` bytes, the rest of the field zero.
    void CopyTo(char* field, std::size_t fieldSize, std::size_t size) const {
        platform::SecureZero(field, fieldSize);
        std::memcpy(field, m_bytes, size);
    }
    std::size_t Length() const { return static_cast<std::size_t>(m_length); }

private:
    char m_bytes[64] = {};
    int m_length;
};

// Both limits are included. SysStringLen gives 0 for a null BSTR, so a lower limit of 1 refuses
// null and empty text alike.
bool LengthWithin(BSTR text, UINT low, UINT high) {
    const UINT length = SysStringLen(text);
    return length >= low && length <= high;
}

// Each call takes a fresh copy. A getter that needs a field and its length must keep one copy in a
// local, otherwise the two could come from different results.
LocalModeResult StoredResult() { return SessionDataStore::Instance().GetLocalModeResult(); }

}  // namespace

// A length of -1 stands for text that ends at its terminator; record fields pass a counted length
// instead. The BSTR returned belongs to the caller, as COM requires of an out parameter.
HRESULT CKoruCtrl::ReturnText(const char* text, int length, BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = AnsiToBstr(text, length);
    return *out != nullptr ? S_OK : S_FALSE;
}

// Returns message bytes by their stated length, through a temporary heap copy that is freed before
// returning.
HRESULT CKoruCtrl::ReturnStoredMessage(const unsigned char* bytes, std::int32_t length, BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The length comes from the stored message, so it is forced into 0 to LINK_MESSAGE_DATA_SIZE
    // before it sizes the allocation and the copy. A length of -5 becomes 0 and gives an empty
    // text.
    if (length < 0) length = 0;
    if (length > LINK_MESSAGE_DATA_SIZE) length = LINK_MESSAGE_DATA_SIZE;
    // The additional zeroed byte keeps the copy terminated even when the message has the full
    // size.
    auto* copy = static_cast<char*>(AllocateZeroed(static_cast<std::size_t>(length) + 1));
    if (copy == nullptr) {
        // The code is stored before the error event is raised, so that a handler reading LastError
        // sees this failure.
        SessionDataStore::Instance().SetLastErrorCode(KORU_ERR_NO_BUFFER);
        KickOnError();
        return S_FALSE;
    }
    std::memcpy(copy, bytes, static_cast<std::size_t>(length));
    *out = AnsiToBstr(copy, length);
    FreeBlock(copy);
    return *out != nullptr ? S_OK : S_FALSE;
}

// The port is a fixed 0: put_CommPort accepts a value but keeps nothing.
HRESULT CKoruCtrl::get_CommPort(SHORT* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    return S_OK;
}

HRESULT CKoruCtrl::put_CommPort(SHORT) { return S_OK; }

HRESULT CKoruCtrl::get_CommSettings(BSTR* pVal) { return ReturnText("", 0, pVal); }

// The store fills a local buffer with one byte more than the text size, for the terminator on
// which the -1 length relies.
HRESULT CKoruCtrl::get_DisplayText(BSTR* pVal) {
    char text[DISPLAY_TEXT_SIZE + 1];
    SessionDataStore::Instance().GetDisplayText(text, sizeof text);
    return ReturnText(text, -1, pVal);
}

HRESULT CKoruCtrl::get_PrintText(BSTR* pVal) {
    char text[PRINT_TEXT_SIZE + 1];
    SessionDataStore::Instance().GetPrintText(text, sizeof text);
    return ReturnText(text, -1, pVal);
}

HRESULT CKoruCtrl::get_Timestamp(BSTR* pVal) {
    const LocalModeResult result = StoredResult();
    return ReturnText(result.Timestamp, FieldLength(result.Timestamp, sizeof result.Timestamp), pVal);
}

HRESULT CKoruCtrl::get_CardData(BSTR* pVal) {
    const LocalModeResult result = StoredResult();
    return ReturnText(result.CardData, FieldLength(result.CardData, sizeof result.CardData), pVal);
}

// Reads as empty with S_OK, while the setter below refuses every value with S_FALSE.
HRESULT CKoruCtrl::get_LoyaltyInfo(BSTR* pVal) { return ReturnText("", 0, pVal); }

HRESULT CKoruCtrl::put_LoyaltyInfo(BSTR) { return S_FALSE; }

HRESULT CKoruCtrl::get_VendorInfo(BSTR* pVal) {
    char vendor[VENDOR_INFO_SIZE + 1];
    DeviceAttributeFields::GetVendorInfo(vendor, sizeof vendor);
    return ReturnText(vendor, -1, pVal);
}

// Null, empty or overlong text is refused before conversion, so the value held in the device
// attributes stays unchanged.
HRESULT CKoruCtrl::put_VendorInfo(BSTR newVal) {
    if (!LengthWithin(newVal, 1, VENDOR_INFO_SIZE)) return E_INVALIDARG;
    const AnsiText text = ToAnsi(newVal);
    DeviceAttributeFields::SetVendorInfo(text.bytes, static_cast<std::size_t>(text.length));
    return S_OK;
}

HRESULT CKoruCtrl::get_LastError(LONG* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = SessionDataStore::Instance().GetLastErrorCode();
    return S_OK;
}

// The inverse of bankMode: it reads 0 once a transfer, a device attribute command or an
// administration command other than 0x3132 has turned bankMode on.
HRESULT CKoruCtrl::get_LocalMode(LONG* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = bankMode ? 0 : 1;
    return S_OK;
}

HRESULT CKoruCtrl::get_Active(LONG* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = sessionOpen ? 1 : 0;
    return S_OK;
}

HRESULT CKoruCtrl::get_Version(BSTR* pVal) { return ReturnText(VersionText(), -1, pVal); }

HRESULT CKoruCtrl::get_LocalModeResult(LONG* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = LocalModeResultView::ResultCode(StoredResult());
    return S_OK;
}

HRESULT CKoruCtrl::get_LocalModeIssuer(LONG* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = LocalModeResultView::Issuer(StoredResult());
    return S_OK;
}

// The value is written even when it is out of range; only the S_FALSE result tells the caller so.
HRESULT CKoruCtrl::get_VerificationMethod(LONG* pVal) {
    if (pVal == nullptr) return E_POINTER;
    bool inRange = false;
    *pVal = LocalModeResultView::VerificationMethod(StoredResult(), &inRange);
    return inRange ? S_OK : S_FALSE;
}

HRESULT CKoruCtrl::get_SessionNumber(BSTR* pVal) {
    char text[16];
    // The longest value, -2147483648, takes 11 characters and a terminator, so 16 bytes are enough
    // and the returned length is the true text length.
    const int length = std::snprintf(text, sizeof text, "%d", static_cast<int>(StoredResult().SessionNumber));
    return ReturnText(text, length, pVal);
}

// The answer is given twice, as 1 with S_OK or 0 with S_FALSE. S_FALSE is a success code, so a
// caller testing only SUCCEEDED must look at the value.
HRESULT CKoruCtrl::get_BackupSolution(LONG* pVal) {
    if (pVal == nullptr) return E_POINTER;
    if (LocalModeResultView::IsBackupSolution(StoredResult())) {
        Trace(3, "get_BackupSolution() : BackupSolution=true");
        *pVal = 1;
        return S_OK;
    }
    Trace(3, "get_BackupSolution() : BackupSolution=false");
    *pVal = 0;
    return S_FALSE;
}

// Comes from the stored status response, not from the setter below, which accepts a text and drops
// it.
HRESULT CKoruCtrl::get_TerminalID(BSTR* pVal) {
    const StatusResponse status = SessionDataStore::Instance().GetStatusResponse();
    return ReturnText(status.terminalId, FieldLength(status.terminalId, sizeof status.terminalId), pVal);
}

HRESULT CKoruCtrl::put_TerminalID(BSTR) { return S_OK; }

HRESULT CKoruCtrl::get_Term_sw_version(BSTR* pVal) {
    const StatusResponse status = SessionDataStore::Instance().GetStatusResponse();
    return ReturnText(status.softwareVersion, FieldLength(status.softwareVersion, sizeof status.softwareVersion),
                      pVal);
}

// The range check lies in SetPrinterWidth; a width it refuses is answered with S_FALSE.
HRESULT CKoruCtrl::put_PrinterWidth(SHORT newVal) {
    return DeviceAttributeFields::SetPrinterWidth(newVal) ? S_OK : S_FALSE;
}

HRESULT CKoruCtrl::put_DisableLombaDialog(SHORT) { return S_FALSE; }

HRESULT CKoruCtrl::put_ECR_Cutter(SHORT newVal) {
    DeviceAttributeFields::SetCutter(newVal);
    return S_OK;
}

HRESULT CKoruCtrl::get_Site(BSTR* pVal) {
    const StatusResponse status = SessionDataStore::Instance().GetStatusResponse();
    return ReturnText(status.site, FieldLength(status.site, sizeof status.site), pVal);
}

HRESULT CKoruCtrl::get_StanAuth(BSTR* pVal) {
    const LocalModeResult result = StoredResult();
    return ReturnText(result.StanAuth, FieldLength(result.StanAuth, sizeof result.StanAuth), pVal);
}

// Card data from the cash register is kept only; it is never traced.
void CKoruCtrl::WipeManualCardData() {
    // SecureZero is used because a compiler may remove a plain memset on memory that is not read
    // afterwards. The sizeof expressions cover the whole fields only while these members remain
    // arrays.
    platform::SecureZero(manualCardData, sizeof manualCardData);
    platform::SecureZero(expiryDate, sizeof expiryDate);
    platform::SecureZero(cvc, sizeof cvc);
}

HRESULT CKoruCtrl::put_ManualCardData(BSTR newVal) {
    if (!LengthWithin(newVal, 1, sizeof manualCardData - 1)) return E_INVALIDARG;
    const SecretAnsiText text(newVal);
    text.CopyTo(manualCardData, sizeof manualCardData, text.Length());
    return S_OK;
}

HRESULT CKoruCtrl::put_ExpiryDate(BSTR newVal) {
    if (!LengthWithin(newVal, 4, 4)) return E_INVALIDARG;
    const SecretAnsiText text(newVal);
    text.CopyTo(expiryDate, sizeof expiryDate, 4);
    return S_OK;
}

// The caller gets an empty text, but with S_FALSE in place of S_OK; a null pointer still gives
// E_POINTER.
HRESULT CKoruCtrl::get_AuthorisationOutput(BSTR* pVal) {
    const HRESULT hr = ReturnText("", 0, pVal);
    return hr == S_OK ? S_FALSE : hr;
}

HRESULT CKoruCtrl::put_AuthorisationInput(BSTR) { return S_FALSE; }

HRESULT CKoruCtrl::get_OperID(BSTR* pVal) { return ReturnText(storedOperID, -1, pVal); }

// Has no length check, because FormatOperatorId cuts or pads to four: "7" reads back as "7" and
// three spaces. The value lies at file scope, so all controls in the process share it, and
// lastOperID is not touched.
HRESULT CKoruCtrl::put_OperID(BSTR newVal) {
    const AnsiText text = ToAnsi(newVal);
    FormatOperatorId(text.bytes, static_cast<std::size_t>(text.length), storedOperID);
    return S_OK;
}

HRESULT CKoruCtrl::put_CountryCode(SHORT newVal) {
    // Only the low four bits are kept: 18 (0x12) is stored as 2.
    countryCode = static_cast<std::int16_t>(newVal & 0x0F);
    return S_OK;
}

// The message is copied out of the store first, so its bytes and length belong together while they
// are converted.
HRESULT CKoruCtrl::get_ReceivedSendData(BSTR* pVal) {
    const LinkMessage received = SessionDataStore::Instance().GetReceivedSendData();
    return ReturnStoredMessage(received.data, received.length, pVal);
}

HRESULT CKoruCtrl::put_SendDataResponse(SHORT) { return S_FALSE; }

// Writes 0 and returns S_FALSE, unlike PrintSignature, SystemStatus and CardReaderStatus, which
// give their fixed 0 with S_OK.
HRESULT CKoruCtrl::get_CardStatus(SHORT* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    return S_FALSE;
}

HRESULT CKoruCtrl::get_LastStatus(SHORT* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    return S_FALSE;
}

HRESULT CKoruCtrl::get_PinKeys(BSTR* pVal) {
    const HRESULT hr = ReturnText("", 0, pVal);
    return hr == S_OK ? S_FALSE : hr;
}

HRESULT CKoruCtrl::put_CVC(BSTR newVal) {
    if (!LengthWithin(newVal, 3, 3)) return E_INVALIDARG;
    const SecretAnsiText text(newVal);
    text.CopyTo(cvc, sizeof cvc, 3);
    return S_OK;
}

HRESULT CKoruCtrl::get_PrintSignature(SHORT* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    return S_OK;
}

HRESULT CKoruCtrl::get_SystemStatus(LONG* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    return S_OK;
}

HRESULT CKoruCtrl::get_CardReaderStatus(SHORT* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    return S_OK;
}

// Sets the same field as put_PrinterWidth, so the later call wins. Only values above 99 are
// stopped here; zero and negative ones are left for SetPrinterWidth to judge.
HRESULT CKoruCtrl::put_MaxPrintSize(SHORT newVal) {
    if (newVal > 99) {
        Trace(1, "CKoruCtrl::put_MaxPrintSize() ERROR new value > 99");
        return S_FALSE;
    }
    return DeviceAttributeFields::SetPrinterWidth(newVal) ? S_OK : S_FALSE;
}

HRESULT CKoruCtrl::get_PrintLine(BSTR* pVal) { return ReturnText("", 0, pVal); }

HRESULT CKoruCtrl::get_TotalAmount(LONG* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = StoredResult().TotalAmount;
    return S_OK;
}

HRESULT CKoruCtrl::get_ResultAcc(SHORT* pVal) {
    // The cast below keeps the byte within 0 to 255: 0xE0 is returned as 224, not as -32.
    if (pVal == nullptr) return E_POINTER;
    *pVal = static_cast<unsigned char>(StoredResult().ResultAcc);
    return S_OK;
}

HRESULT CKoruCtrl::get_LocalModeResultData(BSTR* pVal) {
    const LocalModeResult result = StoredResult();
    // The first byte of the message is not part of the data. A length of 5 returns four bytes from
    // index 1, and a length of 0 or 1 leaves nothing, which gives an empty text.
    if (result.message.length <= 1) return ReturnText("", 0, pVal);
    return ReturnStoredMessage(result.message.data + 1, result.message.length - 1, pVal);
}

HRESULT CKoruCtrl::put_ECRSystemVersionNumber(BSTR newVal) {
    if (!LengthWithin(newVal, 1, 6)) return E_INVALIDARG;
    const AnsiText text = ToAnsi(newVal);
    DeviceAttributeFields::SetEcrSystemVersion(text.bytes, static_cast<std::size_t>(text.length));
    return S_OK;
}

HRESULT CKoruCtrl::get_ECRSystemVersionNumber(BSTR* pVal) {
    // Room for the six characters the setter allows and a terminator.
    char version[8];
    DeviceAttributeFields::GetEcrSystemVersion(version, sizeof version);
    return ReturnText(version, -1, pVal);
}

HRESULT CKoruCtrl::put_MsgRouterOn(SHORT newVal) {
    SetRouterSwitch(newVal);
    return S_OK;
}

// A text of the wrong length is answered with S_FALSE, where the other length-checked setters
// return E_INVALIDARG.
HRESULT CKoruCtrl::put_MsgRouterIpAddress(BSTR newVal) {
    if (!LengthWithin(newVal, 1, ROUTER_ADDRESS_MAX)) return S_FALSE;
    const AnsiText text = ToAnsi(newVal);
    SetRouterIpAddress(text.bytes);
    return S_OK;
}

HRESULT CKoruCtrl::put_MsgRouterPort(SHORT newVal) {
    // SHORT is signed, so ports above 32767 arrive as negative numbers. The cast brings them back:
    // -25536 becomes 40000.
    SetRouterPort(static_cast<std::uint16_t>(newVal));
    return S_OK;
}
