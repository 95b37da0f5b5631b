/*
 * Gives the virtual operations of the link interface bodies that do nothing and return false or 0,
 * so a link class overrides just what it supports. The 0 from Open reads as success to its
 * callers.
 */
#include "link/ComType.h"

#include <cstdio>

CComType::CComType() { std::snprintf(errorText, sizeof errorText, "%s", "No error\n"); }

CComType::~CComType() = default;

bool CComType::GetReceivedMessage(LinkMessage&) { return false; }

int CComType::Open() { return 0; }

void CComType::Close() {}

platform::DWORD CComType::CommThread() { return 0; }

int CComType::CommHandler() { return 0; }

bool CComType::SendMessage(const LinkMessage&) { return false; }

void CComType::TraceData(const char*, std::int32_t, const unsigned char*, std::int32_t) {}

void CComType::DebugString(const char*, std::int32_t) {}

bool CComType::Connect() { return false; }

bool CComType::Disconnect() { return false; }
