#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/default_config.h"
#include "connector/snowflake_odbc_connector.h"
#include "host/config_category.h"
#include "host/log_capture.h"
#include "tests/support/case_names.h"
#include "tests/support/key_files.h"
#include "tests/support/scripted_driver.h"

namespace {

using varnholt::test::KeyFiles;
using varnholt::test::ScriptedDriver;
using varnholt::test::textNames;

ScriptedDriver& driver() {
    return ScriptedDriver::instance();
}

struct Login {
    std::string method;
    std::string keyFile;  // a KeyFiles name, or empty
    std::string passphrase;
    std::string token;
    std::string password;
};

class LoginTest {
protected:
    static KeyFiles& keys() {
        static KeyFiles files;
        return files;
    }

    static ConfigCategory category(const Login& login) {
        ConfigCategory category("varnholt", defaultConfiguration());
        category.setValue("authentication", login.method);
        category.setValue("privateKeyFile",
                          login.keyFile.empty() ? "" : keys().path(login.keyFile));
        category.setValue("privateKeyPassphrase", login.passphrase);
        category.setValue("token", login.token);
        if (!login.password.empty()) {
            category.setValue("password", login.password);
        }
        return category;
    }
};

struct ConnectionCase {
    const char* name;
    Login login;
    std::string warehouse;
    std::string role;
    std::string additionalParams;
    // Between the user and the fixed schema; "<key>" stands for the key file's path.
    std::string credentials;
    // After the fixed schema.
    std::string tail;
};

class LoginConnectionString : public LoginTest, public ::testing::TestWithParam<ConnectionCase> {};

// What the driver manager really handed the driver, per way of logging in.
TEST_P(LoginConnectionString, ReachesTheDriverAsBuilt) {
    const ConnectionCase& param = GetParam();
    driver().reset();
    ConfigCategory settings = category(param.login);
    settings.setValue("warehouse", param.warehouse);
    settings.setValue("role", param.role);
    settings.setValue("additionalParams", param.additionalParams);
    std::string credentials = param.credentials;
    const size_t at = credentials.find("<key>");
    if (at != std::string::npos) {
        credentials.replace(at, 5, keys().path(param.login.keyFile));
    }
    {
        SnowflakeODBCConnector connector;
        ASSERT_TRUE(connector.configure(&settings));
        connector.connect();
    }
    EXPECT_EQ(driver().connectCount(), 1);
    EXPECT_EQ(driver().lastConnectionString(),
              "Driver={SnowflakeDSIIDriver};Server=localhost;Port=443;Database=default_db;"
              "UID=default_user;" +
                  credentials + "SCHEMA=TOLVANE;" + param.tail);
    EXPECT_EQ(driver().openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, LoginConnectionString,
    ::testing::Values(
        ConnectionCase{"Password", {"Password", "", "", "", ""}, "", "", "{}", "PWD=kvzq;", ""},
        ConnectionCase{"PasswordIgnoresKeyAndToken",
                       {"Password", "plain.p8", "pp", "tk", "pat;x}"},
                       "",
                       "",
                       "{}",
                       "PWD={pat;x}}};",
                       ""},
        ConnectionCase{"KeyPair",
                       {"Key pair", "plain.p8", "", "", ""},
                       "",
                       "",
                       "{}",
                       "AUTHENTICATOR=SNOWFLAKE_JWT;PRIV_KEY_FILE=<key>;",
                       ""},
        ConnectionCase{
            "KeyPairWithPassphrase",
            {"Key pair", "encrypted.p8", "p;w}\"'", "", ""},
            "",
            "",
            "{}",
            "AUTHENTICATOR=SNOWFLAKE_JWT;PRIV_KEY_FILE=<key>;PRIV_KEY_FILE_PWD={p;w}}\"'};",
            ""},
        ConnectionCase{"OAuthToken",
                       {"OAuth token", "", "", " t;\"}'", ""},
                       "",
                       "",
                       "{}",
                       "AUTHENTICATOR=OAUTH;TOKEN={ t;\"}}'};",
                       ""},
        ConnectionCase{"WarehouseRoleThenParameters",
                       {"Key pair", "plain.p8", "", "", ""},
                       "LOAD_WH",
                       "TOLVANE LOADER;",
                       R"({"proxy":"http://proxy:8080"})",
                       "AUTHENTICATOR=SNOWFLAKE_JWT;PRIV_KEY_FILE=<key>;",
                       "Warehouse=LOAD_WH;Role={TOLVANE LOADER;};proxy=http://proxy:8080;"}),
    [](const ::testing::TestParamInfo<ConnectionCase>& info) { return info.param.name; });

class SecretsNeverLogged : public LoginTest, public ::testing::TestWithParam<std::string> {};

// Configure, a connection, a failed connection and the end of the instance: every secret, from
// its own item or from the additional parameters, stays out of every line at every level.
TEST_P(SecretsNeverLogged, ThroughConfigureConnectAndAFailedConnect) {
    const std::vector<std::string> secrets = {"Pw;1}\"'x", "Pp;2}\"'x", "Tk;3}\"'x",
                                              "Pc;4}\"'x", "Px;5}\"'x", "Kp;6}\"'x"};
    driver().reset();
    ConfigCategory settings =
        category({GetParam(), "encrypted.p8", secrets[1], secrets[2], secrets[0]});
    settings.setValue("additionalParams", R"({"passcode":"Pc;4}\"'x",)"
                                          R"("proxy":"http://gw:Px;5}\"'x@proxy:8080",)"
                                          R"("Priv_Key_File_Pwd":"Kp;6}\"'x"})");
    LogCapture log;
    {
        SnowflakeODBCConnector connector;
        ASSERT_TRUE(connector.configure(&settings));
        connector.connect();
        ASSERT_EQ(driver().connectCount(), 1);
        connector.disconnect();
        driver().setConnectResult(SQL_ERROR, {"28000", 390100, "Incorrect username or password"});
        connector.connect();
        EXPECT_EQ(driver().connectCount(), 1);
    }
    ASSERT_TRUE(log.anyLineContains("SnowflakeODBCConfig: Built connection string: "));
    ASSERT_TRUE(log.anyLineContains("SQLSTATE=28000"));
    for (const auto& line : log.lines()) {
        for (const std::string& secret : secrets) {
            EXPECT_EQ(line.second.find(secret), std::string::npos) << line.second;
        }
    }
    EXPECT_TRUE(log.anyLineContains("passcode=****;"));
    EXPECT_TRUE(log.anyLineContains("proxy={http://gw:****@proxy:8080};"));
    EXPECT_TRUE(log.anyLineContains("Priv_Key_File_Pwd=****;"));
}

INSTANTIATE_TEST_SUITE_P(Methods, SecretsNeverLogged,
                         ::testing::Values("Password", "Key pair", "OAuth token"), textNames());

}  // namespace
