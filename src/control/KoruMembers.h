// The one list of the control's members: every property and method of IKoruCtrl with its
// DISPID, its type and its access. The DISPID enum of IKoruCtrl.h, the late-bound dispatch
// tables and the C interface's property table are made from it, and the tests hold the
// type library source, koru.h and the Python package against it. Compile-time data only.
#pragma once

// X(DISPID name, koru.h name, DISPID, member, type, access, note for koru.h)
// type: Long (32-bit), Short (16-bit) or Text; access: Get, Put or GetPut. A note names the
// range a setter takes, or says the member is only declared (the control keeps it and does
// nothing with it).
#define KORU_PROPERTIES(X) \
    X(DISPID_KORU_COMMPORT, KORU_PROP_COMM_PORT, 2, CommPort, Short, GetPut, "declared only")                                                 \
    X(DISPID_KORU_COMMSETTINGS, KORU_PROP_COMM_SETTINGS, 3, CommSettings, Text, Get, "declared only")                                         \
    X(DISPID_KORU_DISPLAYTEXT, KORU_PROP_DISPLAY_TEXT, 4, DisplayText, Text, Get, "")                                                         \
    X(DISPID_KORU_PRINTTEXT, KORU_PROP_PRINT_TEXT, 5, PrintText, Text, Get, "")                                                               \
    X(DISPID_KORU_TIMESTAMP, KORU_PROP_TIMESTAMP, 6, Timestamp, Text, Get, "")                                                                \
    X(DISPID_KORU_CARDDATA, KORU_PROP_CARD_DATA, 7, CardData, Text, Get, "")                                                                  \
    X(DISPID_KORU_LOYALTYINFO, KORU_PROP_LOYALTY_INFO, 8, LoyaltyInfo, Text, GetPut, "declared only")                                         \
    X(DISPID_KORU_VENDORINFO, KORU_PROP_VENDOR_INFO, 9, VendorInfo, Text, GetPut, "1 to 6 characters")                                        \
    X(DISPID_KORU_LASTERROR, KORU_PROP_LAST_ERROR, 10, LastError, Long, Get, "")                                                              \
    X(DISPID_KORU_LOCALMODE, KORU_PROP_LOCAL_MODE, 11, LocalMode, Long, Get, "0 while the terminal is in charge")                             \
    X(DISPID_KORU_ACTIVE, KORU_PROP_ACTIVE, 12, Active, Long, Get, "")                                                                        \
    X(DISPID_KORU_VERSION, KORU_PROP_VERSION, 13, Version, Text, Get, "")                                                                     \
    X(DISPID_KORU_LOCALMODERESULT, KORU_PROP_LOCAL_MODE_RESULT, 14, LocalModeResult, Long, Get, "")                                           \
    X(DISPID_KORU_LOCALMODEISSUER, KORU_PROP_LOCAL_MODE_ISSUER, 15, LocalModeIssuer, Long, Get, "")                                           \
    X(DISPID_KORU_VERIFICATIONMETHOD, KORU_PROP_VERIFICATION_METHOD, 16, VerificationMethod, Long, Get, "")                                   \
    X(DISPID_KORU_SESSIONNUMBER, KORU_PROP_SESSION_NUMBER, 17, SessionNumber, Text, Get, "")                                                  \
    X(DISPID_KORU_BACKUPSOLUTION, KORU_PROP_BACKUP_SOLUTION, 18, BackupSolution, Long, Get, "")                                               \
    X(DISPID_KORU_TERMINALID, KORU_PROP_TERMINAL_ID, 19, TerminalID, Text, GetPut, "the setter does nothing")                                 \
    X(DISPID_KORU_TERM_SW_VERSION, KORU_PROP_TERM_SW_VERSION, 20, Term_sw_version, Text, Get, "")                                             \
    X(DISPID_KORU_PRINTERWIDTH, KORU_PROP_PRINTER_WIDTH, 21, PrinterWidth, Short, Put, "0 to 99")                                             \
    X(DISPID_KORU_DISABLELOMBADIALOG, KORU_PROP_DISABLE_LOMBA_DIALOG, 22, DisableLombaDialog, Short, Put, "declared only")                    \
    X(DISPID_KORU_ECR_CUTTER, KORU_PROP_ECR_CUTTER, 23, ECR_Cutter, Short, Put, "1 or 0")                                                     \
    X(DISPID_KORU_SITE, KORU_PROP_SITE, 24, Site, Text, Get, "")                                                                              \
    X(DISPID_KORU_STANAUTH, KORU_PROP_STAN_AUTH, 25, StanAuth, Text, Get, "")                                                                 \
    X(DISPID_KORU_MANUALCARDDATA, KORU_PROP_MANUAL_CARD_DATA, 26, ManualCardData, Text, Put, "1 to 19 characters")                            \
    X(DISPID_KORU_EXPIRYDATE, KORU_PROP_EXPIRY_DATE, 27, ExpiryDate, Text, Put, "4 characters")                                               \
    X(DISPID_KORU_AUTHORISATIONOUTPUT, KORU_PROP_AUTHORISATION_OUTPUT, 28, AuthorisationOutput, Text, Get, "declared only")                   \
    X(DISPID_KORU_AUTHORISATIONINPUT, KORU_PROP_AUTHORISATION_INPUT, 29, AuthorisationInput, Text, Put, "declared only")                      \
    X(DISPID_KORU_OPERID, KORU_PROP_OPER_ID, 30, OperID, Text, GetPut, "")                                                                    \
    X(DISPID_KORU_COUNTRYCODE, KORU_PROP_COUNTRY_CODE, 31, CountryCode, Short, Put, "")                                                       \
    X(DISPID_KORU_RECEIVEDSENDDATA, KORU_PROP_RECEIVED_SEND_DATA, 32, ReceivedSendData, Text, Get, "")                                        \
    X(DISPID_KORU_SENDDATARESPONSE, KORU_PROP_SEND_DATA_RESPONSE, 33, SendDataResponse, Short, Put, "declared only")                          \
    X(DISPID_KORU_CARDSTATUS, KORU_PROP_CARD_STATUS, 34, CardStatus, Short, Get, "declared only")                                             \
    X(DISPID_KORU_LASTSTATUS, KORU_PROP_LAST_STATUS, 35, LastStatus, Short, Get, "declared only")                                             \
    X(DISPID_KORU_PINKEYS, KORU_PROP_PIN_KEYS, 36, PinKeys, Text, Get, "declared only")                                                       \
    X(DISPID_KORU_CVC, KORU_PROP_CVC, 37, CVC, Text, Put, "3 characters")                                                                     \
    X(DISPID_KORU_PRINTSIGNATURE, KORU_PROP_PRINT_SIGNATURE, 38, PrintSignature, Short, Get, "always 0")                                      \
    X(DISPID_KORU_SYSTEMSTATUS, KORU_PROP_SYSTEM_STATUS, 39, SystemStatus, Long, Get, "always 0")                                             \
    X(DISPID_KORU_CARDREADERSTATUS, KORU_PROP_CARD_READER_STATUS, 40, CardReaderStatus, Short, Get, "always 0")                               \
    X(DISPID_KORU_MAXPRINTSIZE, KORU_PROP_MAX_PRINT_SIZE, 41, MaxPrintSize, Short, Put, "0 to 99")                                            \
    X(DISPID_KORU_PRINTLINE, KORU_PROP_PRINT_LINE, 42, PrintLine, Text, Get, "declared only")                                                 \
    X(DISPID_KORU_TOTALAMOUNT, KORU_PROP_TOTAL_AMOUNT, 43, TotalAmount, Long, Get, "")                                                        \
    X(DISPID_KORU_RESULTACC, KORU_PROP_RESULT_ACC, 44, ResultAcc, Short, Get, "")                                                             \
    X(DISPID_KORU_LOCALMODERESULTDATA, KORU_PROP_LOCAL_MODE_RESULT_DATA, 45, LocalModeResultData, Text, Get, "")                              \
    X(DISPID_KORU_ECRSYSTEMVERSIONNUMBER, KORU_PROP_ECR_SYSTEM_VERSION_NUMBER, 65, ECRSystemVersionNumber, Text, GetPut, "1 to 6 characters") \
    X(DISPID_KORU_MSGROUTERON, KORU_PROP_MSG_ROUTER_ON, 66, MsgRouterOn, Short, Put, "1 takes the router link at the next open")              \
    X(DISPID_KORU_MSGROUTERIPADDRESS, KORU_PROP_MSG_ROUTER_IP_ADDRESS, 67, MsgRouterIpAddress, Text, Put, "1 to 15 characters")               \
    X(DISPID_KORU_MSGROUTERPORT, KORU_PROP_MSG_ROUTER_PORT, 68, MsgRouterPort, Short, Put, "")

// X(DISPID name, DISPID, member)
#define KORU_METHODS(X) \
    X(DISPID_KORU_OPEN, 1, Open)                                \
    X(DISPID_KORU_CLOSE, 46, Close)                             \
    X(DISPID_KORU_PURCHASE, 47, Purchase)                       \
    X(DISPID_KORU_RETURN, 48, Return)                           \
    X(DISPID_KORU_REVERSAL, 49, Reversal)                       \
    X(DISPID_KORU_WITHDRAW, 50, Withdraw)                       \
    X(DISPID_KORU_CASHBACK, 51, Cashback)                       \
    X(DISPID_KORU_ADMINISTRATION, 52, Administration)           \
    X(DISPID_KORU_DEVICEATTRIBUTE, 53, DeviceAttribute)         \
    X(DISPID_KORU_DEPOSIT, 54, Deposit)                         \
    X(DISPID_KORU_ADDTIPS, 55, AddTips)                         \
    X(DISPID_KORU_AUTHORISATION, 56, Authorisation)             \
    X(DISPID_KORU_CAPTURE, 57, Capture)                         \
    X(DISPID_KORU_SENDB2B, 58, SendB2B)                         \
    X(DISPID_KORU_RECVB2B, 59, RecvB2B)                         \
    X(DISPID_KORU_AUTHORISATIONDELETE, 60, AuthorisationDelete) \
    X(DISPID_KORU_BALANCE, 61, Balance)                         \
    X(DISPID_KORU_SENDDATA, 63, SendData)                       \
    X(DISPID_KORU_TRANSFERAMOUNT, 64, TransferAmount)           \
    X(DISPID_KORU_TRANSFERAMOUNT_V2, 69, TransferAmount_V2)
