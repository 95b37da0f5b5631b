// The terminal's script for the soak, one per link: approved or (after a host failure)
// declined payments with a host exchange, reconciliations whose report lines carry the
// transaction's STAN so the report file can be checked line by line, an answer to the
// cash register's send data, and operator ids that make the terminal fault in the
// middle of a payment or send a second result after it. Built on the main thread and sent to the simulator process.
#pragma once

#include <string>

class SoakScript {
public:
    // Operator ids of the faulting payments.
    static constexpr const char* DISCONNECT_OPERATOR = "DISC";  // router: drop the connection
    static constexpr const char* NOISE_OPERATOR = "NOIS";       // raw bytes on the line
    static constexpr const char* STRAY_OPERATOR = "STRY";       // a second, contradicting result
    // A result the terminal sends while no command is under way: a late one of a payment
    // that is over.
    static constexpr const char* LATE_RESULT = "D 003";
    static constexpr const char* PLAIN_OPERATOR = "0001";
    // iCode of the cash register's send data; the terminal answers it with a result.
    static constexpr const char* SEND_DATA_CODE = "20";
    static constexpr int RECONCILIATION_LINES = 4;

    static std::string Text(bool router);
    // The report file lines a reconciliation with this STAN appends.
    static std::string ReportLine(const std::string& stan, int line);
};
