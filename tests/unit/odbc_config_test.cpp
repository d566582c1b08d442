#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/default_config.h"
#include "config/odbc_config.h"
#include "config/snowflake_odbc_config.h"
#include "host/config_category.h"
#include "host/log_capture.h"
#include "tests/support/case_names.h"
#include "tests/support/key_files.h"

namespace {

using Level = Logger::Level;
using varnholt::test::caseNames;
using varnholt::test::KeyFiles;
using varnholt::test::textNames;

const char* const DEFAULT_GENERIC =
    "Driver={DatabricksODBCDriver};Host=localhost;Port=443;UID=default_user;PWD=kvzq;"
    "SCHEMA=default_schema;";

// The default configuration without the named items.
std::string defaultsWithout(const std::vector<std::string>& removed) {
    rapidjson::Document document;
    document.Parse(defaultConfiguration());
    for (const std::string& name : removed) {
        document.RemoveMember(name.c_str());
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return buffer.GetString();
}

ConfigCategory defaultCategory() {
    return ConfigCategory("varnholt", defaultConfiguration());
}

// Every item the plugin reads set to a value unlike its default.
const std::map<std::string, std::string>& overrides() {
    static const std::map<std::string, std::string> values = {
        {"server", "acme.snowflakecomputing.com"},
        {"port", "8443"},
        {"schema", "PLANT_DB"},
        {"user", "loader"},
        {"password", "hunter2"},
        {"tolvaneInstance", "edge-7"},
        {"source", "statistics"},
        {"additionalParams", R"({"warehouse":"WH","role":"LOADER"})"},
        {"integerType", "REAL"},
        {"replayRejects", "true"},
        {"identifierCase", "UPPER"},
        {"nestedValues", "VARIANT"},
    };
    return values;
}

ConfigCategory overriddenCategory(const std::vector<std::string>& removed = {}) {
    ConfigCategory category("varnholt", defaultsWithout(removed));
    for (const auto& item : overrides()) {
        if (category.itemExists(item.first)) {
            category.setValue(item.first, item.second);
        }
    }
    return category;
}

void expectSameSettings(const ODBCConfig& actual, const ODBCConfig& expected) {
    EXPECT_EQ(actual.host, expected.host);
    EXPECT_EQ(actual.port, expected.port);
    EXPECT_EQ(actual.schema, expected.schema);
    EXPECT_EQ(actual.user, expected.user);
    EXPECT_EQ(actual.password, expected.password);
    EXPECT_EQ(actual.tolvaneInstance, expected.tolvaneInstance);
    EXPECT_EQ(actual.dataSource, expected.dataSource);
    EXPECT_EQ(actual.additionalParams, expected.additionalParams);
    EXPECT_EQ(actual.authentication, expected.authentication);
    EXPECT_EQ(actual.privateKeyFile, expected.privateKeyFile);
    EXPECT_EQ(actual.privateKeyPassphrase, expected.privateKeyPassphrase);
    EXPECT_EQ(actual.token, expected.token);
    EXPECT_EQ(actual.warehouse, expected.warehouse);
    EXPECT_EQ(actual.role, expected.role);
    EXPECT_EQ(actual.integerType, expected.integerType);
    EXPECT_EQ(actual.replayRejects, expected.replayRejects);
    EXPECT_EQ(actual.identifierCase, expected.identifierCase);
    EXPECT_EQ(actual.nestedValues, expected.nestedValues);
    EXPECT_EQ(actual.connectionString, expected.connectionString);
}

TEST(ODBCConfig, ConstructorGivesBuiltInDefaultsAndGenericString) {
    ODBCConfig config;
    EXPECT_EQ(config.host, "localhost");
    EXPECT_EQ(config.port, 443);
    EXPECT_EQ(config.schema, "default_schema");
    EXPECT_EQ(config.user, "default_user");
    EXPECT_EQ(config.password, "kvzq");
    EXPECT_EQ(config.tolvaneInstance, "tolvaneInstance");
    EXPECT_EQ(config.dataSource, "readings");
    EXPECT_EQ(config.additionalParams, "");
    EXPECT_EQ(config.getConnectionString(), DEFAULT_GENERIC);
}

TEST(ODBCConfig, DefaultConfigurationGivesItsDefaults) {
    ConfigCategory category = defaultCategory();
    LogCapture log;
    ODBCConfig config;
    config.configure(&category);
    EXPECT_EQ(config.host, "localhost");
    EXPECT_EQ(config.port, 443);
    EXPECT_EQ(config.schema, "default_db");
    EXPECT_EQ(config.user, "default_user");
    EXPECT_EQ(config.password, "kvzq");
    EXPECT_EQ(config.tolvaneInstance, "tolvaneInstance");
    EXPECT_EQ(config.dataSource, "readings");
    EXPECT_EQ(config.additionalParams, "");
    EXPECT_FALSE(config.replayRejects);
    EXPECT_EQ(config.identifierCase, "AS_SENT");
    EXPECT_EQ(config.nestedValues, "TEXT");
    // Nothing follows the schema's separator when there are no additional parameters.
    EXPECT_EQ(config.getConnectionString(),
              "Driver={DatabricksODBCDriver};Host=localhost;Port=443;UID=default_user;PWD=kvzq;"
              "SCHEMA=default_db;");
    EXPECT_EQ(log.texts(Level::INFO),
              std::vector<std::string>{"Database configuration set: Server=localhost, Port=443, "
                                       "Schema=default_db, Additional connection parameter="});
    EXPECT_TRUE(log.texts(Level::ERROR).empty());
}

TEST(ODBCConfig, EmptyCategoryGivesBuiltInFallbacks) {
    ConfigCategory category("varnholt", "{}");
    ODBCConfig config;
    config.host = "changed";
    config.port = 1;
    config.configure(&category);
    ODBCConfig defaults;
    expectSameSettings(config, defaults);
    EXPECT_EQ(config.schema, "default_schema");
}

TEST(ODBCConfig, OverriddenItemsReachEveryMemberAndTheGenericString) {
    ConfigCategory category = overriddenCategory();
    ODBCConfig config;
    config.configure(&category);
    EXPECT_EQ(config.host, "acme.snowflakecomputing.com");
    EXPECT_EQ(config.port, 8443);
    EXPECT_EQ(config.schema, "PLANT_DB");
    EXPECT_EQ(config.user, "loader");
    EXPECT_EQ(config.password, "hunter2");
    EXPECT_EQ(config.tolvaneInstance, "edge-7");
    EXPECT_EQ(config.dataSource, "statistics");
    EXPECT_EQ(config.additionalParams, "role=LOADER;warehouse=WH;");
    EXPECT_EQ(config.integerType, "REAL");
    EXPECT_TRUE(config.replayRejects);
    EXPECT_EQ(config.identifierCase, "UPPER");
    EXPECT_EQ(config.nestedValues, "VARIANT");
    EXPECT_EQ(config.getConnectionString(),
              "Driver={DatabricksODBCDriver};Host=acme.snowflakecomputing.com;Port=8443;"
              "UID=loader;PWD=hunter2;SCHEMA=PLANT_DB;role=LOADER;warehouse=WH;");
}

struct IntegerTypeCase {
    const char* name;
    std::string value;
    std::string taken;
    bool logged;
};

class ODBCConfigIntegerType : public ::testing::TestWithParam<IntegerTypeCase> {};

// An unknown value cannot stop delivery: one error line, and the default.
TEST_P(ODBCConfigIntegerType, TakesAKnownTypeOrTheDefaultWithOneError) {
    ConfigCategory category = defaultCategory();
    category.setValue("integerType", GetParam().value);
    ODBCConfig config;
    LogCapture capture;
    config.configure(&category);
    EXPECT_EQ(config.integerType, GetParam().taken);
    const std::vector<std::string> errors = capture.texts(Level::ERROR);
    if (GetParam().logged) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "Unknown integerType '" + GetParam().value +
                                 "': columns for whole numbers are made as BIGINT (the options "
                                 "are BIGINT and REAL)");
    } else {
        EXPECT_TRUE(errors.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Values, ODBCConfigIntegerType,
                         ::testing::Values(IntegerTypeCase{"Bigint", "BIGINT", "BIGINT", false},
                                           IntegerTypeCase{"Real", "REAL", "REAL", false},
                                           IntegerTypeCase{"LowerCase", "real", "BIGINT", true},
                                           IntegerTypeCase{"Empty", "", "BIGINT", true},
                                           IntegerTypeCase{"Float", "FLOAT", "BIGINT", true}),
                         [](const ::testing::TestParamInfo<IntegerTypeCase>& info) {
                             return info.param.name;
                         });

// The other enumeration items: the same rule, each with its own line.
struct OptionCase {
    const char* name;
    std::string item;
    std::string value;
    std::string taken;
    std::string error;  // empty: none
};

class ODBCConfigOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ODBCConfigOption, TakesAKnownOptionOrTheDefaultWithOneError) {
    ConfigCategory category = defaultCategory();
    category.setValue(GetParam().item, GetParam().value);
    ODBCConfig config;
    LogCapture capture;
    config.configure(&category);
    EXPECT_EQ(GetParam().item == "identifierCase" ? config.identifierCase : config.nestedValues,
              GetParam().taken);
    const std::vector<std::string> errors = capture.texts(Level::ERROR);
    if (GetParam().error.empty()) {
        EXPECT_TRUE(errors.empty());
    } else {
        EXPECT_EQ(errors, std::vector<std::string>{GetParam().error});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ODBCConfigOption,
    ::testing::Values(
        OptionCase{"AsSent", "identifierCase", "AS_SENT", "AS_SENT", ""},
        OptionCase{"Upper", "identifierCase", "UPPER", "UPPER", ""},
        OptionCase{"LowerCaseUpper", "identifierCase", "upper", "AS_SENT",
                   "Unknown identifierCase 'upper': table and column names are written AS_SENT "
                   "(the options are AS_SENT and UPPER)"},
        OptionCase{"Lower", "identifierCase", "LOWER", "AS_SENT",
                   "Unknown identifierCase 'LOWER': table and column names are written AS_SENT "
                   "(the options are AS_SENT and UPPER)"},
        OptionCase{"Text", "nestedValues", "TEXT", "TEXT", ""},
        OptionCase{"Variant", "nestedValues", "VARIANT", "VARIANT", ""},
        OptionCase{"Json", "nestedValues", "JSON", "TEXT",
                   "Unknown nestedValues 'JSON': nested values and arrays are stored as TEXT (the "
                   "options are TEXT and VARIANT)"},
        OptionCase{"EmptyNested", "nestedValues", "", "TEXT",
                   "Unknown nestedValues '': nested values and arrays are stored as TEXT (the "
                   "options are TEXT and VARIANT)"}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

struct MissingItemCase {
    std::string item;
    std::function<std::string(const ODBCConfig&)> member;
    std::string fallback;
};

class ODBCConfigMissingItem : public ::testing::TestWithParam<MissingItemCase> {};

TEST_P(ODBCConfigMissingItem, FallsBackForThatItemOnly) {
    const MissingItemCase& param = GetParam();
    ConfigCategory category = overriddenCategory({param.item});
    ODBCConfig config;
    config.configure(&category);
    EXPECT_EQ(param.member(config), param.fallback);

    // Every other item still carries its override.
    ConfigCategory full = overriddenCategory();
    ODBCConfig reference;
    reference.configure(&full);
    std::vector<MissingItemCase> all = {
        {"server", [](const ODBCConfig& c) { return c.host; }, ""},
        {"port", [](const ODBCConfig& c) { return std::to_string(c.port); }, ""},
        {"schema", [](const ODBCConfig& c) { return c.schema; }, ""},
        {"user", [](const ODBCConfig& c) { return c.user; }, ""},
        {"password", [](const ODBCConfig& c) { return c.password; }, ""},
        {"tolvaneInstance", [](const ODBCConfig& c) { return c.tolvaneInstance; }, ""},
        {"source", [](const ODBCConfig& c) { return c.dataSource; }, ""},
        {"additionalParams", [](const ODBCConfig& c) { return c.additionalParams; }, ""},
        {"replayRejects", [](const ODBCConfig& c) { return std::to_string(c.replayRejects); }, ""},
        {"identifierCase", [](const ODBCConfig& c) { return c.identifierCase; }, ""},
        {"nestedValues", [](const ODBCConfig& c) { return c.nestedValues; }, ""},
    };
    for (const auto& other : all) {
        if (other.item != param.item) {
            EXPECT_EQ(other.member(config), other.member(reference)) << other.item;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Items, ODBCConfigMissingItem,
    ::testing::Values(
        MissingItemCase{"server", [](const ODBCConfig& c) { return c.host; }, "localhost"},
        MissingItemCase{"port", [](const ODBCConfig& c) { return std::to_string(c.port); }, "443"},
        MissingItemCase{"schema", [](const ODBCConfig& c) { return c.schema; }, "default_schema"},
        MissingItemCase{"user", [](const ODBCConfig& c) { return c.user; }, "default_user"},
        MissingItemCase{"password", [](const ODBCConfig& c) { return c.password; }, "kvzq"},
        MissingItemCase{"tolvaneInstance", [](const ODBCConfig& c) { return c.tolvaneInstance; },
                        "tolvaneInstance"},
        MissingItemCase{"source", [](const ODBCConfig& c) { return c.dataSource; }, "readings"},
        MissingItemCase{"additionalParams", [](const ODBCConfig& c) { return c.additionalParams; },
                        ""},
        MissingItemCase{"replayRejects",
                        [](const ODBCConfig& c) { return std::to_string(c.replayRejects); }, "0"},
        MissingItemCase{"identifierCase", [](const ODBCConfig& c) { return c.identifierCase; },
                        "AS_SENT"},
        MissingItemCase{"nestedValues", [](const ODBCConfig& c) { return c.nestedValues; },
                        "TEXT"}),
    [](const ::testing::TestParamInfo<MissingItemCase>& info) { return info.param.item; });

struct FlattenCase {
    const char* name;
    std::string kvlist;
    std::string flattened;
};

class ODBCConfigAdditionalParams : public ::testing::TestWithParam<FlattenCase> {};

TEST_P(ODBCConfigAdditionalParams, FlattenInKeyOrderAndCloseTheGenericString) {
    ConfigCategory category = defaultCategory();
    category.setValue("additionalParams", GetParam().kvlist);
    ODBCConfig config;
    config.configure(&category);
    EXPECT_EQ(config.additionalParams, GetParam().flattened);
    EXPECT_EQ(config.getConnectionString(),
              "Driver={DatabricksODBCDriver};Host=localhost;Port=443;UID=default_user;PWD=kvzq;"
              "SCHEMA=default_db;" +
                  GetParam().flattened);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ODBCConfigAdditionalParams,
    ::testing::Values(FlattenCase{"Empty", "{}", ""}, FlattenCase{"EmptyText", "", ""},
                      FlattenCase{"Sorted", R"({"b":"2","a":"1"})", "a=1;b=2;"},
                      FlattenCase{"ByteOrder", R"({"a":"1","B":"2","_":"3"})", "B=2;_=3;a=1;"},
                      FlattenCase{"EmptyValue", R"({"k":""})", "k=;"},
                      FlattenCase{"EqualsInValue", R"({"k":"a=b"})", "k=a=b;"},
                      FlattenCase{"SemicolonValueBraced", R"({"k":"v;w"})", "k={v;w};"},
                      FlattenCase{"ClosingBraceDoubled", R"({"k":"x}y"})", "k={x}}y};"},
                      FlattenCase{"LeadingSpaceBraced", R"({"k":" v"})", "k={ v};"},
                      FlattenCase{"InnerSpaceVerbatim", R"({"k":"v w"})", "k=v w;"}),
    [](const ::testing::TestParamInfo<FlattenCase>& info) { return info.param.name; });

TEST(ODBCConfig, InvalidParameterKeysAreLeftOutWithAnError) {
    ConfigCategory category = defaultCategory();
    category.setValue("additionalParams",
                      R"({"":"e","a=b":"1","c;d":"2","{e":"3","f}":"4","ok":"v"})");
    LogCapture log;
    ODBCConfig config;
    config.configure(&category);
    EXPECT_EQ(config.additionalParams, "ok=v;");
    EXPECT_EQ(log.texts(Level::ERROR),
              (std::vector<std::string>{
                  "Ignoring additional connection parameter with invalid key ''",
                  "Ignoring additional connection parameter with invalid key 'a=b'",
                  "Ignoring additional connection parameter with invalid key 'c;d'",
                  "Ignoring additional connection parameter with invalid key 'f}'",
                  "Ignoring additional connection parameter with invalid key '{e'",
              }));
}

struct ValueCase {
    std::string value;
    std::string written;
};

class ConnectionValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ConnectionValue, BracesOnlyWhatODBCWouldMisread) {
    EXPECT_EQ(ODBCConfig::connectionValue(GetParam().value), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Values, ConnectionValue,
                         ::testing::Values(ValueCase{"plain", "plain"}, ValueCase{"", ""},
                                           ValueCase{"a=b", "a=b"}, ValueCase{"mid dle", "mid dle"},
                                           ValueCase{"pa;ss", "{pa;ss}"},
                                           ValueCase{"x}y", "{x}}y}"}, ValueCase{"}", "{}}}"},
                                           ValueCase{"{a}", "{{a}}}"}, ValueCase{"{", "{{}"},
                                           ValueCase{" lead", "{ lead}"},
                                           ValueCase{"trail ", "{trail }"}, ValueCase{" ", "{ }"},
                                           ValueCase{"s3cr;et}", "{s3cr;et}}}"},
                                           ValueCase{"a;PWD=x", "{a;PWD=x}"}),
                         caseNames([](const ValueCase& c) { return c.value; }));

TEST(ODBCConfig, BothFormsBraceEveryValueThatNeedsIt) {
    ConfigCategory category = defaultCategory();
    category.setValue("server", "h;x");
    category.setValue("schema", " db");
    category.setValue("user", "u}");
    category.setValue("password", "s3cr;et}");
    category.setValue("additionalParams", R"({"role":"r;1"})");

    ODBCConfig generic;
    generic.configure(&category);
    EXPECT_EQ(generic.getConnectionString(),
              "Driver={DatabricksODBCDriver};Host={h;x};Port=443;UID={u}}};PWD={s3cr;et}}};"
              "SCHEMA={ db};role={r;1};");

    SnowflakeODBCConfig snowflake;
    snowflake.configure(&category);
    EXPECT_EQ(snowflake.getConnectionString(),
              "Driver={SnowflakeDSIIDriver};Server={h;x};Port=443;Database={ db};UID={u}}};"
              "PWD={s3cr;et}}};SCHEMA=TOLVANE;role={r;1};");
}

TEST(SnowflakeODBCConfig, FreshObjectCarriesTheGenericString) {
    LogCapture log;
    SnowflakeODBCConfig config;
    EXPECT_EQ(config.getConnectionString(), DEFAULT_GENERIC);
    EXPECT_EQ(log.texts(Level::DEBUG),
              std::vector<std::string>{"SnowflakeODBCConfig: Created default instance"});
}

TEST(SnowflakeODBCConfig, DefaultConfigurationGivesTheSnowflakeForm) {
    ConfigCategory category = defaultCategory();
    SnowflakeODBCConfig config;
    config.configure(&category);
    EXPECT_EQ(config.getConnectionString(),
              "Driver={SnowflakeDSIIDriver};Server=localhost;Port=443;Database=default_db;"
              "UID=default_user;PWD=kvzq;SCHEMA=TOLVANE;");
}

TEST(SnowflakeODBCConfig, OverriddenItemsGiveTheSnowflakeForm) {
    ConfigCategory category = overriddenCategory();
    SnowflakeODBCConfig config;
    config.configure(&category);
    EXPECT_EQ(config.getConnectionString(),
              "Driver={SnowflakeDSIIDriver};Server=acme.snowflakecomputing.com;Port=8443;"
              "Database=PLANT_DB;UID=loader;PWD=hunter2;SCHEMA=TOLVANE;role=LOADER;warehouse=WH;");
}

// The driver as Snowflake's installer registered it, under whatever name; braces keep a name
// with blanks whole, and a "}" in it cannot end them.
struct DriverCase {
    const char* name;
    std::optional<std::string> item;  // nullopt: no "driver" item at all
    const char* start;
};

class SnowflakeDriverName : public ::testing::TestWithParam<DriverCase> {};

TEST_P(SnowflakeDriverName, StartsTheConnectionString) {
    ConfigCategory category = defaultCategory();
    if (GetParam().item) {
        category.setValue("driver", *GetParam().item);
    }
    SnowflakeODBCConfig config;
    config.configure(&category);
    EXPECT_EQ(config.getConnectionString().rfind(GetParam().start, 0), 0u)
        << config.getConnectionString();
    EXPECT_EQ(config.getConnectionString().find("Server=localhost;"),
              std::string(GetParam().start).size());
}

INSTANTIATE_TEST_SUITE_P(
    Names, SnowflakeDriverName,
    ::testing::Values(DriverCase{"Default", std::nullopt, "Driver={SnowflakeDSIIDriver};"},
                      DriverCase{"Renamed", std::string("Snowflake ODBC Driver"),
                                 "Driver={Snowflake ODBC Driver};"},
                      DriverCase{"ClosingBrace", std::string("odd}name"), "Driver={odd}}name};"},
                      DriverCase{"EmptyIsTheDefault", std::string(),
                                 "Driver={SnowflakeDSIIDriver};"}),
    [](const ::testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.name); });

TEST(SnowflakeODBCConfig, AdditionalParametersFollowTheFixedSchemaDirectly) {
    ConfigCategory category = defaultCategory();
    category.setValue("additionalParams", R"({"a":"1"})");
    SnowflakeODBCConfig config;
    config.configure(&category);
    const std::string text = config.getConnectionString();
    const std::string tail = "SCHEMA=TOLVANE;a=1;";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(SnowflakeODBCConfig, SchemaItemGoesToDatabaseOnly) {
    ConfigCategory category = defaultCategory();
    category.setValue("schema", "OTHER");
    SnowflakeODBCConfig config;
    config.configure(&category);
    const std::string text = config.getConnectionString();
    EXPECT_NE(text.find(";Database=OTHER;"), std::string::npos);
    EXPECT_NE(text.find(";SCHEMA=TOLVANE;"), std::string::npos);
    EXPECT_EQ(text.find("SCHEMA=OTHER"), std::string::npos);
}

TEST(SnowflakeODBCConfig, ConfigureThroughTheBaseDispatchesToTheSnowflakeForm) {
    ConfigCategory category = defaultCategory();
    LogCapture log;
    std::unique_ptr<ODBCConfig> config(new SnowflakeODBCConfig());
    config->configure(&category);
    EXPECT_EQ(config->getConnectionString().rfind("Driver={SnowflakeDSIIDriver};", 0), 0u);
    config.reset();
    EXPECT_TRUE(log.contains(Level::DEBUG, "SnowflakeODBCConfig: Destroyed"));
}

TEST(SnowflakeODBCConfig, OneConfigurationLogsItsLinesInOrder) {
    ConfigCategory category = defaultCategory();
    LogCapture log;
    {
        SnowflakeODBCConfig config;
        config.configure(&category);
    }
    const std::vector<LogCapture::Line> expected = {
        {Level::DEBUG, "SnowflakeODBCConfig: Created default instance"},
        {Level::DEBUG,
         "SnowflakeODBCConfig: Built connection string: Driver={SnowflakeDSIIDriver};"
         "Server=localhost;Port=443;Database=default_db;UID=default_user;PWD=****;"
         "SCHEMA=TOLVANE;"},
        {Level::INFO,
         "Database configuration set: Server=localhost, Port=443, Schema=default_db, "
         "Additional connection parameter="},
        {Level::DEBUG, "SnowflakeODBCConfig: Destroyed"},
    };
    EXPECT_EQ(log.lines(), expected);
}

class PasswordNeverLogged : public ::testing::TestWithParam<std::string> {};

TEST_P(PasswordNeverLogged, InAnyLineOfAConfigurationLifecycle) {
    const std::string& password = GetParam();
    ConfigCategory category = overriddenCategory();
    category.setValue("password", password);
    LogCapture log;
    std::string connection;
    {
        std::unique_ptr<ODBCConfig> config(new SnowflakeODBCConfig());
        config->configure(&category);
        connection = config->getConnectionString();
        config->isValid();
        ODBCConfig generic;
        generic.configure(&category);
        generic.isValid();
    }
    // The password does reach the string the driver gets.
    EXPECT_NE(connection.find("PWD=" + ODBCConfig::connectionValue(password) + ";"),
              std::string::npos);
    ASSERT_FALSE(log.lines().empty());
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.second.find(password), std::string::npos) << line.second;
    }
    EXPECT_TRUE(log.anyLineContains("PWD=****;"));
}

INSTANTIATE_TEST_SUITE_P(Passwords, PasswordNeverLogged,
                         ::testing::Values("hunter2", "s3cr;et}", "x}y", "{braced}",
                                           " spaced pass ", "a;UID=intruder", "ends-with-brace}"),
                         textNames());

struct MaskCase {
    const char* name;
    std::string connection;
    std::string masked;
};

class MaskSecrets : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskSecrets, ReplacesEverySecretValueOnly) {
    EXPECT_EQ(ODBCConfig::maskSecrets(GetParam().connection), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, MaskSecrets,
    ::testing::Values(
        MaskCase{"Password", "Driver={D};UID=u;PWD=abc;SCHEMA=S;",
                 "Driver={D};UID=u;PWD=****;SCHEMA=S;"},
        MaskCase{"BracedPassword", "UID=u;PWD={s3cr;et}}};SCHEMA=S;", "UID=u;PWD=****;SCHEMA=S;"},
        MaskCase{"DoubledBraces", "PWD={a}}}}b};x=1;", "PWD=****;x=1;"},
        MaskCase{"LastWithoutSeparator", "UID=u;PWD=abc", "UID=u;PWD=****"},
        MaskCase{"EmptyPassword", "PWD=;", "PWD=****;"},
        MaskCase{"AnyCase", "pwd=abc;Pwd=def;", "pwd=****;Pwd=****;"},
        MaskCase{"KeyInsideABracedValue", "UID={a;PWD=b};", "UID={a;PWD=b};"},
        MaskCase{"BlanksAroundKey", " pwd =abc;", " pwd =****;"},
        MaskCase{"LongerKey", "XPWD=abc;", "XPWD=abc;"},
        MaskCase{"Repeated", "PWD=abc;PWD=def;", "PWD=****;PWD=****;"}, MaskCase{"Empty", "", ""},
        MaskCase{"BracedDriver", "Driver={SnowflakeDSIIDriver};PWD=p;a=1;",
                 "Driver={SnowflakeDSIIDriver};PWD=****;a=1;"},
        MaskCase{"KeyPassphrase",
                 "AUTHENTICATOR=SNOWFLAKE_JWT;PRIV_KEY_FILE=/k.p8;PRIV_KEY_FILE_PWD={a;b}}};",
                 "AUTHENTICATOR=SNOWFLAKE_JWT;PRIV_KEY_FILE=/k.p8;PRIV_KEY_FILE_PWD=****;"},
        MaskCase{"OtherKeySecrets", "priv_key_pwd=x;Priv_Key_Base64=MIIE;",
                 "priv_key_pwd=****;Priv_Key_Base64=****;"},
        MaskCase{"OAuthToken", "AUTHENTICATOR=OAUTH;TOKEN={t\"'}}};",
                 "AUTHENTICATOR=OAUTH;TOKEN=****;"},
        MaskCase{"Tokens", "token=t;oauth_refresh_token=r;",
                 "token=****;oauth_refresh_token=****;"},
        MaskCase{"Passcodes", "passcode=123456;PASSCODE = 7;", "passcode=****;PASSCODE =****;"},
        MaskCase{"ProxyPasswordsAndClientSecret",
                 "PROXYPASSWORD=x;proxy_password=y;oauth_client_secret=z;",
                 "PROXYPASSWORD=****;proxy_password=****;oauth_client_secret=****;"},
        MaskCase{"ProxyUrl", "proxy=http://u:p@proxy:8080;", "proxy=http://u:****@proxy:8080;"},
        MaskCase{"ProxyUrlPasswordWithSeparators", "PROXY={http://u:p;w@d/x@proxy:1};",
                 "PROXY={http://u:****@proxy:1};"},
        MaskCase{"ProxyWithoutCredentials", "proxy=http://proxy:8080;no_proxy=.local;",
                 "proxy=http://proxy:8080;no_proxy=.local;"},
        MaskCase{"ProxyUserOnly", "proxy=http://user@proxy:8080;", "proxy=http://user@proxy:8080;"},
        MaskCase{"WarehouseAndRole", "Warehouse=WH;Role={R;1};", "Warehouse=WH;Role={R;1};"}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

struct InvalidCase {
    const char* name;
    std::function<void(ODBCConfig&)> change;
    bool valid;
    std::string message;
};

class ODBCConfigIsValid : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(ODBCConfigIsValid, ReportsTheFirstFailingCheckOnly) {
    ODBCConfig config;
    GetParam().change(config);
    LogCapture log;
    EXPECT_EQ(config.isValid(), GetParam().valid);
    if (GetParam().valid) {
        EXPECT_TRUE(log.lines().empty());
    } else {
        EXPECT_EQ(log.lines(), (std::vector<LogCapture::Line>{{Level::ERROR, GetParam().message}}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, ODBCConfigIsValid,
    ::testing::Values(
        InvalidCase{"Defaults", [](ODBCConfig&) {}, true, ""},
        InvalidCase{"EmptyHost", [](ODBCConfig& c) { c.host.clear(); }, false,
                    "Server hostname is empty"},
        InvalidCase{"PortZero", [](ODBCConfig& c) { c.port = 0; }, false, "Invalid port number: 0"},
        InvalidCase{"PortNegative", [](ODBCConfig& c) { c.port = -1; }, false,
                    "Invalid port number: -1"},
        InvalidCase{"PortOne", [](ODBCConfig& c) { c.port = 1; }, true, ""},
        InvalidCase{"PortMax", [](ODBCConfig& c) { c.port = 65535; }, true, ""},
        InvalidCase{"PortAboveMax", [](ODBCConfig& c) { c.port = 65536; }, false,
                    "Invalid port number: 65536"},
        InvalidCase{"EmptySchema", [](ODBCConfig& c) { c.schema.clear(); }, false,
                    "Schema name is empty"},
        InvalidCase{"EmptyUser", [](ODBCConfig& c) { c.user.clear(); }, false, "Username is empty"},
        InvalidCase{"EmptyPassword", [](ODBCConfig& c) { c.password.clear(); }, false,
                    "Password is empty"},
        InvalidCase{"EmptyInstance", [](ODBCConfig& c) { c.tolvaneInstance.clear(); }, false,
                    "Tolvane instance name is empty"},
        InvalidCase{"KeyPairWithoutKeyFile", [](ODBCConfig& c) { c.authentication = "Key pair"; },
                    false, "Private key file is empty"},
        InvalidCase{"KeyPairNeedsNoPassword",
                    [](ODBCConfig& c) {
                        c.authentication = "Key pair";
                        c.privateKeyFile = "/etc/k.p8";
                        c.password.clear();
                    },
                    true, ""},
        InvalidCase{"OAuthWithoutToken", [](ODBCConfig& c) { c.authentication = "OAuth token"; },
                    false, "OAuth token is empty"},
        InvalidCase{"OAuthNeedsNoPassword",
                    [](ODBCConfig& c) {
                        c.authentication = "OAuth token";
                        c.token = "t";
                        c.password.clear();
                    },
                    true, ""},
        InvalidCase{"EmptySchemaAndUser",
                    [](ODBCConfig& c) {
                        c.schema.clear();
                        c.user.clear();
                    },
                    false, "Schema name is empty"},
        InvalidCase{"EmptyHostAndBadPort",
                    [](ODBCConfig& c) {
                        c.host.clear();
                        c.port = 0;
                    },
                    false, "Server hostname is empty"},
        InvalidCase{"BadPortAndEmptyInstance",
                    [](ODBCConfig& c) {
                        c.port = 70000;
                        c.tolvaneInstance.clear();
                    },
                    false, "Invalid port number: 70000"},
        InvalidCase{"UncheckedMembersEmpty",
                    [](ODBCConfig& c) {
                        c.dataSource.clear();
                        c.additionalParams.clear();
                        c.connectionString.clear();
                    },
                    true, ""}),
    [](const ::testing::TestParamInfo<InvalidCase>& info) { return info.param.name; });

struct ChangeCase {
    const char* name;
    std::function<void(ODBCConfig&)> change;
    bool changed;
};

class ODBCConfigHasChanged : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ODBCConfigHasChanged, ComparesEverySettingButTheConnectionString) {
    ODBCConfig before;
    ODBCConfig after(before);
    GetParam().change(after);
    EXPECT_EQ(after.hasChanged(before), GetParam().changed);
    EXPECT_EQ(before.hasChanged(after), GetParam().changed);
}

INSTANTIATE_TEST_SUITE_P(
    Members, ODBCConfigHasChanged,
    ::testing::Values(
        ChangeCase{"Nothing", [](ODBCConfig&) {}, false},
        ChangeCase{"Host", [](ODBCConfig& c) { c.host = "otherhost"; }, true},
        ChangeCase{"HostCase", [](ODBCConfig& c) { c.host = "LOCALHOST"; }, true},
        ChangeCase{"Port", [](ODBCConfig& c) { c.port = 444; }, true},
        ChangeCase{"Schema", [](ODBCConfig& c) { c.schema += "x"; }, true},
        ChangeCase{"User", [](ODBCConfig& c) { c.user = "Default_user"; }, true},
        ChangeCase{"Password", [](ODBCConfig& c) { c.password = "kvzq "; }, true},
        ChangeCase{"Instance", [](ODBCConfig& c) { c.tolvaneInstance = "edge"; }, true},
        ChangeCase{"DataSource", [](ODBCConfig& c) { c.dataSource = "statistics"; }, true},
        ChangeCase{"AdditionalParams", [](ODBCConfig& c) { c.additionalParams = "a=1;"; }, true},
        ChangeCase{"Authentication", [](ODBCConfig& c) { c.authentication = "Key pair"; }, true},
        ChangeCase{"PrivateKeyFile", [](ODBCConfig& c) { c.privateKeyFile = "/k.p8"; }, true},
        ChangeCase{"Passphrase", [](ODBCConfig& c) { c.privateKeyPassphrase = "p"; }, true},
        ChangeCase{"Token", [](ODBCConfig& c) { c.token = "t"; }, true},
        ChangeCase{"Warehouse", [](ODBCConfig& c) { c.warehouse = "WH"; }, true},
        ChangeCase{"Role", [](ODBCConfig& c) { c.role = "R"; }, true},
        ChangeCase{"IntegerType", [](ODBCConfig& c) { c.integerType = "REAL"; }, true},
        ChangeCase{"ReplayRejects", [](ODBCConfig& c) { c.replayRejects = true; }, true},
        ChangeCase{"Driver", [](ODBCConfig& c) { c.driver = "Snowflake"; }, true},
        ChangeCase{"IdentifierCase", [](ODBCConfig& c) { c.identifierCase = "UPPER"; }, true},
        ChangeCase{"NestedValues", [](ODBCConfig& c) { c.nestedValues = "VARIANT"; }, true},
        ChangeCase{"ConnectionStringOnly", [](ODBCConfig& c) { c.connectionString = "x"; }, false}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST(ODBCConfig, CopyKeepsEverySetting) {
    ConfigCategory category = overriddenCategory();
    SnowflakeODBCConfig source;
    source.configure(&category);
    ODBCConfig copy(source);
    expectSameSettings(copy, source);
    EXPECT_FALSE(copy.hasChanged(source));
}

struct FailingReadCase {
    const char* name;
    std::string item;
    std::string value;
};

class ODBCConfigFailingRead : public ::testing::TestWithParam<FailingReadCase> {};

TEST_P(ODBCConfigFailingRead, LeavesEveryMemberAndLogsBeforeRethrowing) {
    // Every other item overridden, so an early assignment would show.
    ConfigCategory category = overriddenCategory();
    category.setValue(GetParam().item, GetParam().value);

    ConfigCategory defaults = defaultCategory();
    SnowflakeODBCConfig config;
    config.configure(&defaults);
    const ODBCConfig snapshot(config);

    LogCapture log;
    std::string message;
    try {
        config.configure(&category);
        FAIL() << "configure did not throw";
    } catch (const ConfigCategoryError& e) {
        message = e.what();
        EXPECT_EQ(log.lines(), (std::vector<LogCapture::Line>{
                                   {Level::ERROR, "Error during configuration: " + message}}));
    }
    EXPECT_FALSE(message.empty());
    expectSameSettings(config, snapshot);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ODBCConfigFailingRead,
    ::testing::Values(FailingReadCase{"NonNumericPort", "port", "https"},
                      FailingReadCase{"PortWithSuffix", "port", "443x"},
                      FailingReadCase{"EmptyPort", "port", ""},
                      FailingReadCase{"BrokenKeyValueList", "additionalParams", "{\"a\":"},
                      FailingReadCase{"KeyValueListNotAnObject", "additionalParams", "[1,2]"},
                      FailingReadCase{"NonTextParameterValue", "additionalParams", "{\"a\":1}"}),
    [](const ::testing::TestParamInfo<FailingReadCase>& info) { return info.param.name; });

struct LoginCase {
    const char* name;
    std::string method;
    std::string keyFile;  // a KeyFiles name, or empty
    std::string passphrase;
    std::string token;
    // Empty: accepted. Else the error, with "<key>" standing for the key file's path.
    std::string error;
};

class ODBCConfigLoginCheck : public ::testing::TestWithParam<LoginCase> {
protected:
    static KeyFiles* keys;
    static void SetUpTestSuite() { keys = new KeyFiles(); }
    static void TearDownTestSuite() {
        delete keys;
        keys = nullptr;
    }
};

KeyFiles* ODBCConfigLoginCheck::keys = nullptr;

TEST_P(ODBCConfigLoginCheck, RefusesALoginThatCannotWorkWithOneErrorLine) {
    const LoginCase& param = GetParam();
    const std::string keyPath = param.keyFile.empty() ? "" : keys->path(param.keyFile);
    ConfigCategory category = overriddenCategory();
    category.setValue("authentication", param.method);
    category.setValue("privateKeyFile", keyPath);
    category.setValue("privateKeyPassphrase", param.passphrase);
    category.setValue("token", param.token);
    // A key pair or token login needs no password; the host's screen may leave it empty.
    if (param.method != "Password") {
        category.setValue("password", "");
    }

    SnowflakeODBCConfig config;
    const ODBCConfig before(config);
    LogCapture log;
    if (param.error.empty()) {
        EXPECT_NO_THROW(config.configure(&category));
        EXPECT_TRUE(log.texts(Level::ERROR).empty());
        EXPECT_EQ(config.authentication, param.method);
    } else {
        std::string expected = param.error;
        for (size_t at = expected.find("<key>"); at != std::string::npos;
             at = expected.find("<key>", at + keyPath.size())) {
            expected.replace(at, 5, keyPath);
        }
        try {
            config.configure(&category);
            FAIL() << "configure accepted the login";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), expected);
        }
        EXPECT_EQ(log.texts(Level::ERROR),
                  std::vector<std::string>{"Error during configuration: " + expected});
        expectSameSettings(config, before);
    }
    EXPECT_FALSE(log.anyLineContains(KeyFiles::KEY_BODY));
}

INSTANTIATE_TEST_SUITE_P(
    Logins, ODBCConfigLoginCheck,
    ::testing::Values(
        LoginCase{"PasswordIgnoresTheKeyItems", "Password", "missing.p8", "", "", ""},
        LoginCase{"KeyPair", "Key pair", "plain.p8", "", "", ""},
        LoginCase{"KeyPairAfterBagAttributes", "Key pair", "attributes.p8", "", "", ""},
        LoginCase{"EncryptedKeyPair", "Key pair", "encrypted.p8", "pass", "", ""},
        LoginCase{"OAuth", "OAuth token", "", "", "tok", ""},
        LoginCase{"KeyPairWithoutFile", "Key pair", "", "", "",
                  "Key pair authentication: no private key file given (item privateKeyFile)"},
        LoginCase{"MissingKeyFile", "Key pair", "missing.p8", "", "",
                  "Key pair authentication: private key file '<key>' does not exist"},
        LoginCase{"MissingFolder", "Key pair", "missing.p8/key.p8", "", "",
                  "Key pair authentication: private key file '<key>' does not exist"},
        LoginCase{"KeyFileIsAFolder", "Key pair", "folder.p8", "", "",
                  "Key pair authentication: private key file '<key>' cannot be read: Is a "
                  "directory"},
        LoginCase{"EmptyKeyFile", "Key pair", "empty.p8", "", "",
                  "Key pair authentication: private key file '<key>' is not a PEM private key "
                  "(no BEGIN PRIVATE KEY or BEGIN ENCRYPTED PRIVATE KEY line)"},
        LoginCase{"PublicKeyFile", "Key pair", "public.pem", "", "",
                  "Key pair authentication: private key file '<key>' is not a PEM private key "
                  "(no BEGIN PRIVATE KEY or BEGIN ENCRYPTED PRIVATE KEY line)"},
        LoginCase{"PKCS1KeyFile", "Key pair", "pkcs1.pem", "", "",
                  "Key pair authentication: private key file '<key>' holds a PKCS#1 key (BEGIN "
                  "RSA PRIVATE KEY), the driver needs PKCS#8: convert it with 'openssl pkcs8 "
                  "-topk8 -in <key> -out rsa_key.p8' (add -nocrypt for a key without "
                  "passphrase)"},
        LoginCase{"EncryptedKeyWithoutPassphrase", "Key pair", "encrypted.p8", "", "",
                  "Key pair authentication: private key file '<key>' is encrypted, but no "
                  "passphrase is given (item privateKeyPassphrase)"},
        LoginCase{"OAuthWithoutToken", "OAuth token", "plain.p8", "", "",
                  "OAuth token authentication: no token given (item token)"},
        LoginCase{"UnknownMethod", "password", "", "", "",
                  "Unknown authentication method 'password' (expected Password, Key pair or "
                  "OAuth token)"}),
    [](const ::testing::TestParamInfo<LoginCase>& info) { return info.param.name; });

struct ImpossibleCase {
    std::string name;
    std::string item;
    std::string value;
    // Empty: accepted.
    std::string error;
};

class ODBCConfigImpossibleSetting : public ::testing::TestWithParam<ImpossibleCase> {};

// Settings no connection can work with are refused before any attempt, with the item and the
// fix in one error line, and leave the settings as they were.
TEST_P(ODBCConfigImpossibleSetting, IsRefusedWithTheItemAndTheFix) {
    const ImpossibleCase& param = GetParam();
    ConfigCategory category = overriddenCategory();
    category.setValue(param.item, param.value);
    SnowflakeODBCConfig config;
    const ODBCConfig before(config);
    LogCapture log;
    if (param.error.empty()) {
        EXPECT_NO_THROW(config.configure(&category));
        EXPECT_TRUE(log.texts(Level::ERROR).empty());
        return;
    }
    try {
        config.configure(&category);
        FAIL() << "configure accepted " << param.item << " '" << param.value << "'";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), param.error);
    }
    EXPECT_EQ(log.texts(Level::ERROR),
              std::vector<std::string>{"Error during configuration: " + param.error});
    expectSameSettings(config, before);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ODBCConfigImpossibleSetting,
    ::testing::Values(
        ImpossibleCase{"HostName", "server", "myorg-acct.snowflakecomputing.com", ""},
        ImpossibleCase{"Address", "server", "127.0.0.1", ""},
        ImpossibleCase{"IPv6Address", "server", "::1", ""},
        ImpossibleCase{"LowestPort", "port", "1", ""},
        ImpossibleCase{"HighestPort", "port", "65535", ""},
        ImpossibleCase{"EmptyServer", "server", "",
                       "Server is empty (item server): enter the account's host name, such as "
                       "myorg-myaccount.snowflakecomputing.com"},
        ImpossibleCase{"ServerAsURL", "server", "https://acme.snowflakecomputing.com",
                       "Server 'https://acme.snowflakecomputing.com' is a URL (item server): "
                       "enter the host name alone, 'acme.snowflakecomputing.com'"},
        ImpossibleCase{"ServerAsURLWithPortAndPath", "server",
                       "https://acme.snowflakecomputing.com:443/console#/",
                       "Server 'https://acme.snowflakecomputing.com:443/console#/' is a URL "
                       "(item server): enter the host name alone, 'acme.snowflakecomputing.com'"},
        ImpossibleCase{"ServerWithPath", "server", "acme.snowflakecomputing.com/",
                       "Server 'acme.snowflakecomputing.com/' has a path (item server): enter "
                       "the host name alone, 'acme.snowflakecomputing.com'"},
        ImpossibleCase{"ServerWithPort", "server", "acme.snowflakecomputing.com:443",
                       "Server 'acme.snowflakecomputing.com:443' carries a port (item server): "
                       "enter the host name alone, 'acme.snowflakecomputing.com', and the port "
                       "in item port"},
        ImpossibleCase{"ServerWithBlank", "server", "acme.snowflakecomputing.com ",
                       "Server 'acme.snowflakecomputing.com ' holds a blank (item server): enter "
                       "the host name alone, without blanks"},
        ImpossibleCase{"PortZero", "port", "0",
                       "Port 0 is outside 1-65535 (item port): Snowflake takes connections on "
                       "port 443"},
        ImpossibleCase{"PortAbove65535", "port", "70000",
                       "Port 70000 is outside 1-65535 (item port): Snowflake takes connections "
                       "on port 443"},
        // 2^32 + 443 must not wrap round to 443.
        ImpossibleCase{"PortBeyond32Bits", "port", "4294967739",
                       "Port 2147483647 is outside 1-65535 (item port): Snowflake takes "
                       "connections on port 443"},
        ImpossibleCase{"PortBelow32Bits", "port", "-4294966853",
                       "Port -2147483648 is outside 1-65535 (item port): Snowflake takes "
                       "connections on port 443"},
        ImpossibleCase{"EmptyDatabase", "schema", "",
                       "Database name is empty (item schema): enter the database the tables go "
                       "into"},
        ImpossibleCase{"EmptyUser", "user", "",
                       "Username is empty (item user): enter the user the plugin logs in as"},
        ImpossibleCase{"EmptyPassword", "password", "",
                       "Password is empty (item password): enter the user's password or a "
                       "programmatic access token, or choose another authentication method"}),
    [](const ::testing::TestParamInfo<ImpossibleCase>& info) { return info.param.name; });

}  // namespace
