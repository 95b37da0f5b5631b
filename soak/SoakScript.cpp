#include "SoakScript.h"

namespace {

// The transfer message up to the operator id: the command code and twenty zeros.
const std::string kTransferHead = "Q00000000000000000000";

// The payment's host exchange with a time-out of 2 s, so a stalling host costs little.
const std::string kPaymentEnd =
    "host 002 0200{amount}\n"
    "send I1420000000\n"
    "if I15 send A00 AVVIST\n"
    "if I15 send D  03;{time};0;{session};{stan};0000;{amount};;\n"
    "if I11 send A00 GODKJENT\n"
    "if I11 send B0 0KVITTERING{FS}BELOP {amount}{FS}\n"
    "if I11 send D 003************1234;{time};1;{session};{stan};1234;{amount};;\n";

}  // namespace

std::string SoakScript::Text(bool router) {
    std::string text =
        "on a\n"
        "send D 000\n"
        "on Q\n"
        "send A00 SETT INN KORT\n" +
        kPaymentEnd;
    text += "on " + kTransferHead + NOISE_OPERATOR + "\n" + "send A00 SETT INN KORT\n";
    if (router) {
        // A length field above the limit: the cash register must give the connection up.
        text += "fault noise 1001\n";
    } else {
        text += "fault noise\n" + kPaymentEnd;
    }
    // The router drops the connection as soon as the result is out: the payment stays
    // approved and the next one connects anew.
    text += "on " + kTransferHead + DISCONNECT_OPERATOR + "\n" + "send A00 SETT INN KORT\n" + kPaymentEnd +
            (router ? "fault disconnect\n" : "");
    // After its result the terminal sends a second one that contradicts it: that one
    // answers nothing, so the till hears only of the first.
    text += "on " + kTransferHead + STRAY_OPERATOR + "\n" + "send A00 SETT INN KORT\n" + kPaymentEnd +
            "send D  03;{time};0;{session};{stan};0000;{amount};;\n";
    text +=
        "on S\n"
        "send A00 AVSTEMMING\n"
        "send I0110000000RECON {stan} 1{FS}RECON {stan} 2{FS}\n"
        "send I0120000000RECON {stan} 3{FS}RECON {stan} 4{FS}\n"
        "send D 000;{time};0;{session};{stan};;;;\n";
    text += std::string("on I") + SEND_DATA_CODE + "\n" + "send D 000;{time};0;{session};{stan};;;;\n";
    return text;
}

std::string SoakScript::ReportLine(const std::string& stan, int line) {
    return "01 RECON " + stan + " " + std::to_string(line);
}
