#include "config/odbc_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

#include "host/config_category.h"
#include "host/logger.h"

namespace {

// The host hands integers over as long; a port outside the 32-bit range must not wrap round to
// a plausible port, so it saturates and isValid rejects it.
int32_t toPort(long value) {
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

// A key that would split or re-key the connection string cannot be written safely at all.
bool isValidParameterKey(const std::string& key) {
    return !key.empty() && key.find_first_of("=;{}") == std::string::npos;
}

std::string flattenParameters(const std::map<std::string, std::string>& parameters) {
    std::string flattened;
    for (const auto& parameter : parameters) {
        if (!isValidParameterKey(parameter.first)) {
            Logger::getLogger()->error(
                "Ignoring additional connection parameter with invalid key '%s'",
                parameter.first.c_str());
            continue;
        }
        flattened += parameter.first;
        flattened += '=';
        flattened += ODBCConfig::connectionValue(parameter.second);
        flattened += ';';
    }
    return flattened;
}

// Connection-string keys are case-insensitive and surrounding blanks are not part of them.
std::string normalisedKey(const std::string& key) {
    size_t first = key.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    size_t last = key.find_last_not_of(" \t");
    std::string normalised = key.substr(first, last - first + 1);
    for (char& c : normalised) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return normalised;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool isSecretKey(const std::string& key) {
    const std::string name = normalisedKey(key);
    // A PRIV_KEY_ key other than the file's path may carry the key itself.
    if (name.compare(0, 9, "PRIV_KEY_") == 0 && name != "PRIV_KEY_FILE") {
        return true;
    }
    return name == "PWD" || name == "PASSCODE" || endsWith(name, "_PWD") ||
           endsWith(name, "PASSWORD") || name.find("SECRET") != std::string::npos ||
           name.find("TOKEN") != std::string::npos;
}

// "scheme://user:password@host...": the password runs from the first ":" of the user
// information to its last "@", so a password holding "@" or "/" is still covered.
std::string maskUrlPassword(const std::string& value) {
    size_t scheme = value.find("://");
    if (scheme == std::string::npos) {
        return value;
    }
    size_t userStart = scheme + 3;
    size_t at = value.rfind('@');
    if (at == std::string::npos || at < userStart) {
        return value;
    }
    size_t colon = value.find(':', userStart);
    if (colon == std::string::npos || colon > at) {
        return value;
    }
    return value.substr(0, colon + 1) + "****" + value.substr(at);
}

// Enough of a key file to find its PEM header line, however much text precedes it.
constexpr size_t KEY_FILE_READ_LIMIT = 64 * 1024;

std::runtime_error keyFileError(const std::string& path, const std::string& problem) {
    return std::runtime_error("Key pair authentication: private key file '" + path + "' " +
                              problem);
}

// Closes the descriptor on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

std::runtime_error unreadableKeyFile(const std::string& path, const char* reason) {
    return keyFileError(path, std::string("cannot be read: ") + reason);
}

// Throws with a message that says what to fix. The file's content never goes into a message.
void checkPrivateKeyFile(const std::string& path, const std::string& passphrase) {
    if (path.empty()) {
        throw std::runtime_error(
            "Key pair authentication: no private key file given (item privateKeyFile)");
    }
    // Non-blocking, so that a FIFO given by mistake cannot hang the configuration.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            throw keyFileError(path, "does not exist");
        }
        throw unreadableKeyFile(path, std::strerror(errno));
    }
    struct stat status;
    if (::fstat(file.get(), &status) != 0) {
        throw unreadableKeyFile(path, std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        throw unreadableKeyFile(path,
                                S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a file");
    }
    std::vector<char> head(KEY_FILE_READ_LIMIT);
    size_t filled = 0;
    while (filled < head.size()) {
        const ssize_t got = ::read(file.get(), head.data() + filled, head.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw unreadableKeyFile(path, std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<size_t>(got);
    }
    const std::string text(head.data(), filled);
    if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos) {
        if (passphrase.empty()) {
            throw keyFileError(
                path, "is encrypted, but no passphrase is given (item privateKeyPassphrase)");
        }
        return;
    }
    if (text.find("-----BEGIN PRIVATE KEY-----") != std::string::npos) {
        return;
    }
    if (text.find("-----BEGIN RSA PRIVATE KEY-----") != std::string::npos) {
        throw keyFileError(path,
                           "holds a PKCS#1 key (BEGIN RSA PRIVATE KEY), the driver needs PKCS#8: "
                           "convert it with 'openssl pkcs8 -topk8 -in " +
                               path +
                               " -out rsa_key.p8' (add -nocrypt for a key without passphrase)");
    }
    throw keyFileError(path,
                       "is not a PEM private key (no BEGIN PRIVATE KEY or BEGIN ENCRYPTED "
                       "PRIVATE KEY line)");
}

// What the chosen way of logging in needs, checked before any connection is tried.
void checkAuthentication(const std::string& method, const std::string& privateKeyFile,
                         const std::string& passphrase, const std::string& token) {
    if (method == ODBCConfig::PASSWORD_AUTHENTICATION) {
        return;
    }
    if (method == ODBCConfig::KEY_PAIR_AUTHENTICATION) {
        checkPrivateKeyFile(privateKeyFile, passphrase);
        return;
    }
    if (method == ODBCConfig::OAUTH_AUTHENTICATION) {
        if (token.empty()) {
            throw std::runtime_error("OAuth token authentication: no token given (item token)");
        }
        return;
    }
    throw std::runtime_error("Unknown authentication method '" + method +
                             "' (expected Password, Key pair or OAuth token)");
}

// The text of a server item without what makes it a URL: the scheme, a path and a port.
std::string hostPart(const std::string& server) {
    std::string host = server;
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos) {
        host.erase(0, scheme + 3);
    }
    host.erase(std::min(host.find('/'), host.size()));
    // One colon is a port; several are an IPv6 address.
    const size_t colon = host.find(':');
    if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
        host.erase(colon);
    }
    return host;
}

// Settings no connection attempt can succeed with are refused here, with the item and the fix,
// instead of being retried for good as the driver's error.
void checkConnectionSettings(const std::string& server, int32_t port, const std::string& database,
                             const std::string& user, const std::string& method,
                             const std::string& password) {
    if (server.empty()) {
        throw std::runtime_error(
            "Server is empty (item server): enter the account's host name, such as "
            "myorg-myaccount.snowflakecomputing.com");
    }
    if (server.find_first_of(" \t\r\n") != std::string::npos) {
        throw std::runtime_error("Server '" + server +
                                 "' holds a blank (item server): enter the host name alone, "
                                 "without blanks");
    }
    const std::string host = hostPart(server);
    if (server.find("://") != std::string::npos) {
        throw std::runtime_error("Server '" + server +
                                 "' is a URL (item server): enter the host name alone, '" + host +
                                 "'");
    }
    if (server.find('/') != std::string::npos) {
        throw std::runtime_error("Server '" + server +
                                 "' has a path (item server): enter the host name alone, '" + host +
                                 "'");
    }
    if (host != server) {
        throw std::runtime_error("Server '" + server +
                                 "' carries a port (item server): enter the host name alone, '" +
                                 host + "', and the port in item port");
    }
    if (port < 1 || port > 65535) {
        throw std::runtime_error("Port " + std::to_string(port) +
                                 " is outside 1-65535 (item port): Snowflake takes connections "
                                 "on port 443");
    }
    if (database.empty()) {
        throw std::runtime_error(
            "Database name is empty (item schema): enter the database the tables go into");
    }
    if (user.empty()) {
        throw std::runtime_error(
            "Username is empty (item user): enter the user the plugin logs in as");
    }
    if (method == ODBCConfig::PASSWORD_AUTHENTICATION && password.empty()) {
        throw std::runtime_error(
            "Password is empty (item password): enter the user's password or a programmatic "
            "access token, or choose another authentication method");
    }
}

// An "integerType" the plugin knows; anything else is logged once and the default taken, so that
// a typo cannot stop delivery.
std::string knownIntegerType(const std::string& value) {
    if (value == ODBCConfig::BIGINT_INTEGER_TYPE || value == ODBCConfig::REAL_INTEGER_TYPE) {
        return value;
    }
    Logger::getLogger()->error(
        "Unknown integerType '%s': columns for whole numbers are made as %s (the options are %s "
        "and %s)",
        value.c_str(), ODBCConfig::BIGINT_INTEGER_TYPE, ODBCConfig::BIGINT_INTEGER_TYPE,
        ODBCConfig::REAL_INTEGER_TYPE);
    return ODBCConfig::BIGINT_INTEGER_TYPE;
}

// One of the two options of an enumeration item; anything else is logged once and the first,
// the default, taken, as for "integerType".
std::string knownOption(const std::string& item, const std::string& value, const char* first,
                        const char* second, const char* meaning) {
    if (value == first || value == second) {
        return value;
    }
    Logger::getLogger()->error("Unknown %s '%s': %s %s (the options are %s and %s)", item.c_str(),
                               value.c_str(), meaning, first, first, second);
    return first;
}

}  // namespace

ODBCConfig::ODBCConfig()
    : host("localhost"),
      port(static_cast<int32_t>(std::stol("443", nullptr, 10))),
      schema("default_schema"),
      user("default_user"),
      password("kvzq"),
      tolvaneInstance("tolvaneInstance"),
      dataSource("readings"),
      additionalParams(),
      authentication(PASSWORD_AUTHENTICATION),
      privateKeyFile(),
      privateKeyPassphrase(),
      token(),
      warehouse(),
      role(),
      integerType(BIGINT_INTEGER_TYPE),
      identifierCase(AS_SENT_IDENTIFIER_CASE),
      nestedValues(TEXT_NESTED_VALUES),
      driver(DEFAULT_DRIVER) {
    // Always the generic form here, also for a derived dialect: its own form replaces this one
    // at its first configure.
    ODBCConfig::buildConnectionString();
}

ODBCConfig::~ODBCConfig() = default;

std::string ODBCConfig::getConnectionString() const {
    return connectionString;
}

void ODBCConfig::buildConnectionString() {
    std::string built = "Driver={DatabricksODBCDriver};";
    built += "Host=" + connectionValue(host) + ";";
    built += "Port=" + std::to_string(port) + ";";
    built += "UID=" + connectionValue(user) + ";";
    built += "PWD=" + connectionValue(password) + ";";
    built += "SCHEMA=" + connectionValue(schema) + ";";
    built += additionalParams;
    connectionString = std::move(built);
}

void ODBCConfig::configure(const ConfigCategory* category) {
    static const std::string CONFIG_HOST("server");
    static const std::string CONFIG_PORT("port");
    static const std::string CONFIG_SCHEMA("schema");
    static const std::string CONFIG_USER("user");
    static const std::string CONFIG_PASSWORD("password");
    static const std::string CONFIG_DATA_SRC("source");
    static const std::string CONFIG_TOLVANE_INSTANCE("tolvaneInstance");
    static const std::string CONFIG_ADDITIONAL_PARAMS("additionalParams");
    static const std::string CONFIG_AUTHENTICATION("authentication");
    static const std::string CONFIG_PRIVATE_KEY_FILE("privateKeyFile");
    static const std::string CONFIG_PRIVATE_KEY_PASSPHRASE("privateKeyPassphrase");
    static const std::string CONFIG_TOKEN("token");
    static const std::string CONFIG_WAREHOUSE("warehouse");
    static const std::string CONFIG_ROLE("role");
    static const std::string CONFIG_INTEGER_TYPE("integerType");
    static const std::string CONFIG_REPLAY_REJECTS("replayRejects");
    static const std::string CONFIG_DRIVER("driver");
    static const std::string CONFIG_IDENTIFIER_CASE("identifierCase");
    static const std::string CONFIG_NESTED_VALUES("nestedValues");

    try {
        // Every read first, so that a failing one leaves the settings as they were.
        std::string newHost = category->getValue(CONFIG_HOST, "localhost");
        int32_t newPort = toPort(category->getIntegerValue(CONFIG_PORT, 443));
        std::string newSchema = category->getValue(CONFIG_SCHEMA, "default_schema");
        std::string newUser = category->getValue(CONFIG_USER, "default_user");
        std::string newPassword = category->getValue(CONFIG_PASSWORD, "kvzq");
        std::string newInstance = category->getValue(CONFIG_TOLVANE_INSTANCE, "tolvaneInstance");
        std::string newDataSource = category->getValue(CONFIG_DATA_SRC, "readings");
        std::map<std::string, std::string> parameters =
            category->getValueKVList(CONFIG_ADDITIONAL_PARAMS);
        std::string newAuthentication =
            category->getValue(CONFIG_AUTHENTICATION, PASSWORD_AUTHENTICATION);
        std::string newKeyFile = category->getValue(CONFIG_PRIVATE_KEY_FILE, "");
        std::string newPassphrase = category->getValue(CONFIG_PRIVATE_KEY_PASSPHRASE, "");
        std::string newToken = category->getValue(CONFIG_TOKEN, "");
        std::string newWarehouse = category->getValue(CONFIG_WAREHOUSE, "");
        std::string newRole = category->getValue(CONFIG_ROLE, "");
        std::string newIntegerType =
            knownIntegerType(category->getValue(CONFIG_INTEGER_TYPE, BIGINT_INTEGER_TYPE));
        const bool newReplayRejects = category->getValue(CONFIG_REPLAY_REJECTS, "false") == "true";
        std::string newDriver = category->getValue(CONFIG_DRIVER, DEFAULT_DRIVER);
        if (newDriver.empty()) {
            newDriver = DEFAULT_DRIVER;
        }
        std::string newIdentifierCase = knownOption(
            CONFIG_IDENTIFIER_CASE,
            category->getValue(CONFIG_IDENTIFIER_CASE, AS_SENT_IDENTIFIER_CASE),
            AS_SENT_IDENTIFIER_CASE, UPPER_IDENTIFIER_CASE, "table and column names are written");
        std::string newNestedValues = knownOption(
            CONFIG_NESTED_VALUES, category->getValue(CONFIG_NESTED_VALUES, TEXT_NESTED_VALUES),
            TEXT_NESTED_VALUES, VARIANT_NESTED_VALUES, "nested values and arrays are stored as");
        std::string newParams = flattenParameters(parameters);
        // A login that cannot work is refused here, with what to fix, rather than later as
        // the driver's error at every connection attempt.
        checkAuthentication(newAuthentication, newKeyFile, newPassphrase, newToken);
        checkConnectionSettings(newHost, newPort, newSchema, newUser, newAuthentication,
                                newPassword);

        host = std::move(newHost);
        port = newPort;
        schema = std::move(newSchema);
        user = std::move(newUser);
        password = std::move(newPassword);
        tolvaneInstance = std::move(newInstance);
        dataSource = std::move(newDataSource);
        additionalParams = std::move(newParams);
        authentication = std::move(newAuthentication);
        privateKeyFile = std::move(newKeyFile);
        privateKeyPassphrase = std::move(newPassphrase);
        token = std::move(newToken);
        warehouse = std::move(newWarehouse);
        role = std::move(newRole);
        integerType = std::move(newIntegerType);
        replayRejects = newReplayRejects;
        driver = std::move(newDriver);
        identifierCase = std::move(newIdentifierCase);
        nestedValues = std::move(newNestedValues);

        buildConnectionString();

        Logger::getLogger()->info(
            "Database configuration set: Server=%s, Port=%d, Schema=%s, Additional connection "
            "parameter=%s",
            host.c_str(), port, schema.c_str(), maskSecrets(additionalParams).c_str());
    } catch (const std::exception& e) {
        Logger::getLogger()->error("Error during configuration: %s", e.what());
        throw;
    }
}

bool ODBCConfig::isValid() const {
    Logger* logger = Logger::getLogger();
    if (host.empty()) {
        logger->error("Server hostname is empty");
        return false;
    }
    if (port < 1 || port > 65535) {
        logger->error("Invalid port number: %d", port);
        return false;
    }
    if (schema.empty()) {
        logger->error("Schema name is empty");
        return false;
    }
    if (user.empty()) {
        logger->error("Username is empty");
        return false;
    }
    if (authentication == KEY_PAIR_AUTHENTICATION) {
        if (privateKeyFile.empty()) {
            logger->error("Private key file is empty");
            return false;
        }
    } else if (authentication == OAUTH_AUTHENTICATION) {
        if (token.empty()) {
            logger->error("OAuth token is empty");
            return false;
        }
    } else if (password.empty()) {
        logger->error("Password is empty");
        return false;
    }
    if (tolvaneInstance.empty()) {
        logger->error("Tolvane instance name is empty");
        return false;
    }
    return true;
}

bool ODBCConfig::hasChanged(const ODBCConfig& other) const {
    return host != other.host || port != other.port || schema != other.schema ||
           user != other.user || password != other.password ||
           tolvaneInstance != other.tolvaneInstance || dataSource != other.dataSource ||
           additionalParams != other.additionalParams || authentication != other.authentication ||
           privateKeyFile != other.privateKeyFile ||
           privateKeyPassphrase != other.privateKeyPassphrase || token != other.token ||
           warehouse != other.warehouse || role != other.role || integerType != other.integerType ||
           replayRejects != other.replayRejects || driver != other.driver ||
           identifierCase != other.identifierCase || nestedValues != other.nestedValues;
}

std::string ODBCConfig::connectionValue(const std::string& value) {
    bool needsBraces = value.find_first_of(";{}") != std::string::npos ||
                       (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!needsBraces) {
        return value;
    }
    std::string braced;
    braced.reserve(value.size() + 2);
    braced += '{';
    for (char c : value) {
        braced += c;
        if (c == '}') {
            braced += '}';
        }
    }
    braced += '}';
    return braced;
}

std::string ODBCConfig::maskSecrets(const std::string& text) {
    std::string masked;
    masked.reserve(text.size());
    size_t position = 0;
    const size_t length = text.size();
    while (position < length) {
        size_t equals = text.find('=', position);
        size_t semicolon = text.find(';', position);
        if (equals == std::string::npos || (semicolon != std::string::npos && semicolon < equals)) {
            // A fragment without a value: keep it as it stands up to its separator.
            size_t end = semicolon == std::string::npos ? length : semicolon + 1;
            masked.append(text, position, end - position);
            position = end;
            continue;
        }
        std::string key = text.substr(position, equals - position);
        size_t valueStart = equals + 1;
        size_t valueEnd = valueStart;
        if (valueEnd < length && text[valueEnd] == '{') {
            // Braced value: runs to the first "}" that is not doubled.
            ++valueEnd;
            while (valueEnd < length) {
                if (text[valueEnd] == '}') {
                    if (valueEnd + 1 < length && text[valueEnd + 1] == '}') {
                        valueEnd += 2;
                        continue;
                    }
                    ++valueEnd;
                    break;
                }
                ++valueEnd;
            }
        }
        size_t separator = text.find(';', valueEnd);
        valueEnd = separator == std::string::npos ? length : separator;

        masked += key;
        masked += '=';
        if (isSecretKey(key)) {
            masked += "****";
        } else {
            masked += maskUrlPassword(text.substr(valueStart, valueEnd - valueStart));
        }
        if (separator != std::string::npos) {
            masked += ';';
            position = separator + 1;
        } else {
            position = length;
        }
    }
    return masked;
}
