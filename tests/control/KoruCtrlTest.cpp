#include "control/KoruCtrl.h"

#include <gtest/gtest.h>

#include "common/ControlSession.h"
#include "common/ControlSettings.h"
#include "common/ControlTerminal.h"
#include "common/TempDir.h"

using namespace platform;

TEST(KoruCtrlTest, OpenHandshakeOpensTheSessionOnlyWithOnLocalMode) {
    TempDir folder(true);
    ControlTerminal terminal;
    WriteControlRouterIni(folder, terminal.Port());
    ControlSession session;
    ASSERT_TRUE(session.Created());
    LONG retVal = 0;
    ASSERT_EQ(session->Open(&retVal), S_OK);
    EXPECT_EQ(retVal, 1);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_Active), 0);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 0);
    ASSERT_TRUE(session.WaitForEvents(DISPID_ONLOCALMODE));
    EXPECT_EQ(session.Long(&IKoruCtrl::get_Active), 1);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1);
}
