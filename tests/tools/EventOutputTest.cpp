/*
 * Checks the lines an EventOutput writes for calls, events, session steps and the final summary,
 * either as JSON or as readable text. Each test lets it write into the temporary file of a
 * Captured and reads that file back as one string, often to compare it exactly. The last
 * constructor argument used here turns on the display of card data; without it, card numbers come
 * out masked in both forms. ApprovedResult supplies the event that the tests of local mode results
 * share.
 */
#include "EventOutput.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/FlatJson.h"

namespace {

// Captures what an EventOutput writes.
class Captured {
public:
    // A file from std::tmpfile is removed when it is closed, so the destructor leaves nothing on
    // disk.
    Captured() : m_file(std::tmpfile()) {}
    ~Captured() { std::fclose(m_file); }
    std::FILE* File() { return m_file; }
    std::string Text() {
        // A stream used for both writing and reading needs a flush or a reposition between the
        // two. The rewind then makes the read start at the first byte, so the whole output is
        // returned.
        std::fflush(m_file);
        std::rewind(m_file);
        std::string text;
        char buffer[512];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) text.append(buffer, got);
        return text;
    }

private:
    std::FILE* m_file;
};

KoruEvent ApprovedResult() {
    KoruEvent event;
    event.kind = KoruEvent::Kind::LocalMode;
    event.result = 1;
    event.issuerId = 3;
    event.localModeResult = 1;
    event.localModeIssuer = 3;
    event.resultAcc = '0';
    // This number fails the Luhn check, its digit sum being 84, so the masking of a result cannot
    // depend on that check. The number stands again inside localModeResultData, where it must be
    // masked as well.
    event.cardData = "5555666677778888";
    event.timestamp = "20261222101500";
    event.verificationMethod = 1;
    event.sessionNumber = "42";
    event.stanAuth = "000001654321";
    event.totalAmount = 12500;
    event.localModeResultData = " 0035555666677778888;";
    event.active = 1;
    return event;
}

TEST(EventOutputTest, JsonLocalModeCarriesEveryResultPropertyInOrder) {
    Captured out;
    // ResultAcc appears as 48, the character code of '0'. BackupSolution is written although the
    // event never sets it, while active is set but has no place in this line.
    EventOutput(out.File(), true).Event(KoruPhase::Command, ApprovedResult());
    EXPECT_EQ(out.Text(),
              "{\"phase\":\"command\",\"event\":\"OnLocalMode\",\"Result\":1,\"IssuerID\":3,\"LocalModeResult\":1,"
              "\"LocalModeIssuer\":3,\"ResultAcc\":48,\"CardData\":\"************8888\",\"Timestamp\":"
              "\"20261222101500\",\"VerificationMethod\":1,\"SessionNumber\":\"42\",\"StanAuth\":\"000001654321\","
              "\"TotalAmount\":12500,\"BackupSolution\":0,\"LocalModeResultData\":\" 003************8888;\"}\n");
}

TEST(EventOutputTest, ShowCardDataGivesTheResultAsTheControlReportsIt) {
    Captured out;
    EventOutput(out.File(), true, nullptr, true).Event(KoruPhase::Command, ApprovedResult());
    const std::string text = out.Text();
    EXPECT_NE(text.find("\"CardData\":\"5555666677778888\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"LocalModeResultData\":\" 0035555666677778888;\""), std::string::npos) << text;
}

// A card number that passes the Luhn check, in every free text the terminal may send.
TEST(EventOutputTest, CardNumbersInTerminalTextsAreMaskedInBothFormsUnlessAskedFor) {
    // The Luhn sum is 8 for the doubled 4, 14 for the seven doubled ones and 8 for the rest: 30, a
    // multiple of ten.
    const std::string pan = "4111111111111111";
    const std::vector<KoruEvent::Kind> kinds = {KoruEvent::Kind::DisplayText, KoruEvent::Kind::PrinterText,
                                                KoruEvent::Kind::SendDataReceived, KoruEvent::Kind::RcvB2B};
    for (const bool json : {false, true}) {
        for (const KoruEvent::Kind kind : kinds) {
            KoruEvent event;
            event.kind = kind;
            event.text = "KORT " + pan + "\x1c" "OK";
            Captured masked;
            EventOutput(masked.File(), json).Event(KoruPhase::Command, event);
            const std::string text = masked.Text();
            EXPECT_EQ(text.find(pan), std::string::npos) << text;
            // The masked form has runs of five and four ones, so nine in a row would mean that
            // hidden digits got through.
            EXPECT_EQ(text.find("111111111"), std::string::npos) << text;
            EXPECT_NE(text.find("411111******1111"), std::string::npos) << text;
            Captured shown;
            EventOutput(shown.File(), json, nullptr, true).Event(KoruPhase::Command, event);
            EXPECT_NE(shown.Text().find(pan), std::string::npos) << shown.Text();
        }
    }
}

TEST(EventOutputTest, SessionLinesCarryTheirStepAndEndLine) {
    Captured out;
    EventOutput output(out.File(), true);
    // The numbers after the name are HRESULT, RetVal, LastError and step, so HRESULT comes first
    // here although RetVal comes first in the line.
    output.Call(KoruPhase::Command, "Purchase", 0, 1, 0, 3);
    KoruEvent text;
    text.kind = KoruEvent::Kind::DisplayText;
    text.text = "GODKJENT";
    output.Event(KoruPhase::Command, text, 3);
    // Writes nothing in JSON form: the expected text goes from the event straight to the end line,
    // and the step number on each line does the work.
    output.Step(3, "purchase 100");
    output.End(3, "result");
    // A LastError other than 0 adds the code and its text, which the successful call above goes
    // without.
    output.Call(KoruPhase::Command, "Purchase", 1, 0, 2007, 4);
    EXPECT_EQ(out.Text(),
              "{\"phase\":\"command\",\"step\":3,\"call\":\"Purchase\",\"RetVal\":1,\"HRESULT\":0}\n"
              "{\"phase\":\"command\",\"step\":3,\"event\":\"OnDisplayText\",\"DisplayText\":\"GODKJENT\"}\n"
              "{\"phase\":\"command\",\"step\":3,\"end\":\"result\"}\n"
              "{\"phase\":\"command\",\"step\":4,\"call\":\"Purchase\",\"RetVal\":0,\"HRESULT\":1,\"LastError\":2007,"
              "\"LastErrorText\":\"another transaction is in progress (wait for the OnLocalMode of the command under way)\"}\n");
}

TEST(EventOutputTest, ReadableErrorsExplainThemselves) {
    Captured out;
    EventOutput output(out.File(), false);
    KoruEvent error;
    error.kind = KoruEvent::Kind::Error;
    error.lastError = 2009;
    output.Event(KoruPhase::Command, error);
    KoruDone done;
    done.exit = 1;
    done.lastError = 2009;
    output.Done(done);
    EXPECT_EQ(out.Text(),
              "error 2009: the terminal did not acknowledge a frame after 4 tries (check cable, port, BaudRate)\n"
              "done     exit 1, LastError 2009: the terminal did not acknowledge a frame after 4 tries (check cable, "
              "port, BaudRate)\n");
}

TEST(EventOutputTest, ReadableTextsShowControlCharactersEscaped) {
    Captured out;
    KoruEvent text;
    text.kind = KoruEvent::Kind::DisplayText;
    // The bytes C2 9B are one character, U+009B, which some terminals take as the start of a
    // control sequence, so it is shown as <9B>. The letter C3 98 passes unchanged. The literal is
    // split because a hexadecimal escape would otherwise swallow the C that follows.
    text.text = "A\x1b[2JB\xC2\x9B" "C\x1c\xC3\x98";
    EventOutput(out.File(), false).Event(KoruPhase::Command, text);
    EXPECT_EQ(out.Text(), "display  A<1B>[2JB<9B>C<1C>\xC3\x98\n");
}

TEST(EventOutputTest, JsonLinesOfCallsTextsAndDone) {
    Captured out;
    EventOutput output(out.File(), true);
    // Without a step argument the line has no step member at all, so single commands and session
    // lines can be told apart.
    output.Call(KoruPhase::Open, "Open", 0, 1);
    KoruEvent text;
    text.kind = KoruEvent::Kind::PrinterText;
    text.text = "A\x1c" "B";
    output.Event(KoruPhase::Command, text);
    KoruEvent error;
    error.kind = KoruEvent::Kind::Error;
    error.lastError = 2009;
    output.Event(KoruPhase::Command, error);
    KoruEvent data;
    data.kind = KoruEvent::Kind::RcvB2B;
    data.text = "I17x";
    output.Event(KoruPhase::Command, data);
    KoruDone done;
    done.exit = 1;
    done.lastError = 2009;
    done.localMode = 1;
    done.terminalId = "T1";
    // The summary always has the same members: Active, Site and Term_sw_version appear with 0 or
    // empty text although nothing set them.
    output.Done(done);
    EXPECT_EQ(out.Text(),
              "{\"phase\":\"open\",\"call\":\"Open\",\"RetVal\":1,\"HRESULT\":0}\n"
              "{\"phase\":\"command\",\"event\":\"OnPrinterText\",\"PrintText\":\"A\\u001cB\"}\n"
              "{\"phase\":\"command\",\"event\":\"OnError\",\"LastError\":2009,\"LastErrorText\":\"the terminal did not "
              "acknowledge a frame after 4 tries (check cable, port, BaudRate)\"}\n"
              "{\"phase\":\"command\",\"event\":\"OnRcvB2B\",\"ReceivedSendData\":\"I17x\"}\n"
              "{\"phase\":\"close\",\"event\":\"Done\",\"exit\":1,\"LastError\":2009,\"LastErrorText\":\"the terminal "
              "did not acknowledge a frame after 4 tries (check cable, port, BaudRate)\",\"Active\":0,\"LocalMode\":1,"
              "\"TerminalID\":\"T1\",\"Site\":\"\",\"Term_sw_version\":\"\"}\n");
}

TEST(EventOutputTest, ReadableResultMasksTheCardAndSpellsTheOutcome) {
    Captured out;
    EventOutput(out.File(), false).Event(KoruPhase::Command, ApprovedResult());
    const std::string text = out.Text();
    EXPECT_EQ(text.find("5555666677778888"), std::string::npos) << text;
    EXPECT_EQ(text.find("0035555"), std::string::npos) << "the raw result data holds the card too";
    EXPECT_NE(text.find("result   APPROVED (Result 1, issuer 3)  card ************8888  amount 12500\n"),
              std::string::npos)
        << text;
}

TEST(EventOutputTest, ReadableReceiptIsABlockOfLines) {
    Captured out;
    KoruEvent receipt;
    receipt.kind = KoruEvent::Kind::PrinterText;
    // The byte 1C ends a line of the receipt. Later lines are indented by nine blanks to stand
    // below the first, and the separator at the end adds no empty line.
    receipt.text = "KVITTERING\x1c" "BELOP 100\x1c";
    EventOutput(out.File(), false).Event(KoruPhase::Command, receipt);
    EXPECT_EQ(out.Text(), "receipt  KVITTERING\n         BELOP 100\n");
}

TEST(EventOutputTest, ReadableRefusedCallShowsItsCodes) {
    Captured out;
    // 0x80070057 is too large for a positive int32 and becomes -2147024809 in the cast; the output
    // has to print it as the unsigned hexadecimal form again.
    EventOutput(out.File(), false).Call(KoruPhase::Command, "TransferAmount_V2", static_cast<std::int32_t>(0x80070057), 0);
    EXPECT_EQ(out.Text(), "call     TransferAmount_V2: refused (RetVal 0, HRESULT 0x80070057), LastError 0\n");
}

}  // namespace
