// The vocabulary of the terminal dialogue: the command codes that open every application
// message, the separator byte and the two response codes the controller answers with.
// Plain constants, read by the message classes and the controller on the controller thread.
#pragma once

constexpr unsigned char CMD_DISPLAY_TEXT = 0x41;        // 'A', terminal to ECR
constexpr unsigned char CMD_PRINT_TEXT = 0x42;          // 'B', terminal to ECR
constexpr unsigned char CMD_LOCAL_MODE = 0x44;          // 'D', terminal to ECR
constexpr unsigned char CMD_SEND_DATA = 0x49;           // 'I', both ways
constexpr unsigned char CMD_TRANSFER_AMOUNT = 0x51;     // 'Q', ECR to terminal
constexpr unsigned char CMD_TRANSFER_CARD_DATA = 0x52;  // 'R', terminal to ECR
constexpr unsigned char CMD_ADMINISTRATION = 0x53;      // 'S', ECR to terminal
constexpr unsigned char CMD_RESPONSE = 0x5B;            // '[', both ways
constexpr unsigned char CMD_DAR_REQUEST = 0x60;         // '`', terminal to ECR
constexpr unsigned char CMD_DEVICE_ATTRIBUTES = 0x61;   // 'a', ECR to terminal
constexpr unsigned char CMD_STATUS_REQ_RESP = 0x62;     // 'b', terminal to ECR

// Introduces the second of two texts that follow each other at the end of a message.
constexpr unsigned char FIELD_SEPARATOR = 0x1C;
// Closes a response message.
constexpr unsigned char RESPONSE_END = 0x5D;  // ']'

// Response codes: a message accepted, or refused (also the answer to anything not handled).
constexpr char RESPONSE_CODE_ACCEPTED[] = "00";
constexpr char RESPONSE_CODE_REFUSED[] = "03";

// An amount is the 32-bit value rendered as an unsigned 11-digit decimal; an amount that
// is not sent is 11 spaces.
constexpr int AMOUNT_FIELD_WIDTH = 11;
