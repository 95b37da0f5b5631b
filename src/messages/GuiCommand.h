// The record in which the control (the cash register's thread) hands a command to the
// controller thread through the GUI command queue. It is copied whole into a LinkMessage
// and out again, so it holds fixed-size fields only and no pointers.
//
// Usage: zero-fill a GuiCommand, set `command` and the payload member that belongs to it
// (transferAmount, sendData or administration), queue it; the controller builds the
// matching Ecr*Message from that payload member.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/LinkMessage.h"

constexpr std::int32_t GUICMD_OPEN = 1;
constexpr std::int32_t GUICMD_CLOSE = 2;
constexpr std::int32_t GUICMD_TRANSFER_AMOUNT = 3;
constexpr std::int32_t GUICMD_SEND_DATA = 4;
constexpr std::int32_t GUICMD_ADMINISTRATION = 5;
constexpr std::int32_t GUICMD_DEVICE_ATTRIBUTES = 7;

constexpr int GUICMD_OPER_ID_SIZE = 4;
constexpr int GUICMD_DATA_TEXT_SIZE = 40;
constexpr int GUICMD_DETAILS_TEXT_SIZE = 512;
constexpr int GUICMD_SEND_DATA_ICODE_SIZE = 2;
constexpr int GUICMD_SEND_DATA_MAX = 1025;

struct GuiTransferAmountPayload {
    std::int32_t type1;                              // 0, 4: low byte is sent
    std::int32_t amount1;                            // 4, 4
    std::int32_t type2;                              // 8, 4
    std::int32_t amount2;                            // 12, 4
    std::int32_t type3;                              // 16, 4
    std::int32_t amount3;                            // 20, 4
    char OperID[GUICMD_OPER_ID_SIZE + 1];            // 24, 4+1
    char data[GUICMD_DATA_TEXT_SIZE + 1];            // 29, 40+1
    char details[GUICMD_DETAILS_TEXT_SIZE + 1];      // 70, 512+1: topUpDetails or articleDetails
};                                                   // 583, padded to 584

struct GuiSendDataPayload {
    char iCode[GUICMD_SEND_DATA_ICODE_SIZE];         // 0, 2
    std::int16_t dataLength;                         // 2, 2: 0 to 1025
    std::uint8_t lastBlock;                          // 4, 1: non-zero is the last block
    unsigned char data[GUICMD_SEND_DATA_MAX];        // 5, 1025
};                                                   // 1030

struct GuiAdministrationPayload {
    std::uint16_t AdmCode;                           // 0, 2: first code character in the high byte
    char OperID[GUICMD_OPER_ID_SIZE];                // 2, 4
};                                                   // 6

struct GuiCommand {
    std::int32_t command;                            // 0, 4: GUICMD_*
    union {
        GuiTransferAmountPayload transferAmount;     // GUICMD_TRANSFER_AMOUNT
        GuiSendDataPayload sendData;                 // GUICMD_SEND_DATA
        GuiAdministrationPayload administration;     // GUICMD_ADMINISTRATION
    } payload;                                       // 4, 1032
};

static_assert(sizeof(GuiTransferAmountPayload) == 584);
static_assert(offsetof(GuiTransferAmountPayload, OperID) == 24);
static_assert(offsetof(GuiTransferAmountPayload, data) == 29);
static_assert(offsetof(GuiTransferAmountPayload, details) == 70);
static_assert(sizeof(GuiSendDataPayload) == 1030);
static_assert(offsetof(GuiSendDataPayload, dataLength) == 2);
static_assert(offsetof(GuiSendDataPayload, lastBlock) == 4);
static_assert(offsetof(GuiSendDataPayload, data) == 5);
static_assert(sizeof(GuiAdministrationPayload) == 6);
static_assert(offsetof(GuiAdministrationPayload, OperID) == 2);
static_assert(offsetof(GuiCommand, payload) == 4);
static_assert(sizeof(GuiCommand) == 1036);
static_assert(sizeof(GuiCommand) <= LINK_MESSAGE_DATA_SIZE, "a command travels as the data of one queue element");
