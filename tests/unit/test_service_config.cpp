/*
 * Checks how service settings are gathered from INI files and environment variables, and how bad
 * values are reported. A helper builds a temporary folder tree together with an environment that
 * points into it, and the tests write files and set variables there before they load. The loader
 * is given that environment explicitly, so the test process's own variables are left alone. The
 * last test starts the configuration program as a separate process with the same kind of
 * environment and checks its output and exit code.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/ServiceConfig.h"

using velmora::ServiceConfig;

namespace {

// The environment starts empty instead of as a copy of the process's, so a setting exported in the
// developer's shell cannot leak into a test. The user and the system folder are separate branches
// of one temporary folder.
class ConfigDirs {
 public:
  ConfigDirs() {
    env_.insert(QStringLiteral("HOME"), dir_.path());
    env_.insert(QStringLiteral("XDG_CONFIG_HOME"), user());
    env_.insert(QStringLiteral("XDG_CONFIG_DIRS"), system());
  }
  QString user() const { return dir_.filePath(QStringLiteral("user")); }
  QString system() const { return dir_.filePath(QStringLiteral("system")); }
  // ASSERT_TRUE needs a function that returns void, and it leaves only this function: after a
  // failed open the calling test is marked as failed but runs on. The file is closed on return, so
  // the text is on disk before load() reads it.
  void write(const QString& base, const QByteArray& text) const {
    QDir().mkpath(base + QStringLiteral("/velmora"));
    QFile f(base + QStringLiteral("/velmora/service.conf"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  QProcessEnvironment& env() { return env_; }
  ServiceConfig load() const { return ServiceConfig::load(env_); }

 private:
  QTemporaryDir dir_;
  QProcessEnvironment env_;
};

// A complete configuration without problems, so a test that spoils one setting can expect a
// complaint about that one. It has no directory/host on purpose of the derivation test, and its
// salt template is 30 characters long with %@ after the first six.
const QByteArray kGood =
    "[directory]\nbase_url = http://127.0.0.1:8740/\napi_key = Abc123Abc123Abc123Abc123Abc12\n"
    "[analytics]\ncollect_url = http://127.0.0.1:9/collect\ntracking_id = UA-1234-5\n"
    "[identifiers]\nsalt_template = ABCDEF%@0123456789012345678901\n"
    "[social]\nweb_host = social.example\n"
    "[broadcaster]\ndomain = bcast.example\nweb_host = www.bcast.example\n";

// Looks for the key anywhere in a line, so the wording of the messages can change without breaking
// the tests.
bool mentions(const QStringList& problems, const char* key) {
  for (const QString& p : problems)
    if (p.contains(QLatin1String(key))) return true;
  return false;
}

}  // namespace

TEST(ServiceConfig, NothingConfiguredLeavesEverythingUnsetAndSaysSo) {
  ConfigDirs dirs;
  const ServiceConfig c = dirs.load();
  EXPECT_FALSE(c.hasDirectory());
  EXPECT_FALSE(c.hasAnalytics());
  EXPECT_TRUE(c.directoryHost.isEmpty());
  EXPECT_TRUE(c.identifierSaltTemplate.isEmpty());
  EXPECT_TRUE(mentions(c.problems, "directory/base_url"));
  EXPECT_TRUE(mentions(c.problems, "directory/api_key"));
  // The report must also name the user's configuration folder, which tells the reader where a file
  // could be put.
  EXPECT_TRUE(c.problems.join(QLatin1Char('\n')).contains(dirs.user()));
}

TEST(ServiceConfig, ReadsEveryValueAndDerivesTheHost) {
  ConfigDirs dirs;
  dirs.write(dirs.user(), kGood);
  const ServiceConfig c = dirs.load();
  EXPECT_TRUE(c.problems.isEmpty()) << qPrintable(c.problems.join(QLatin1Char('\n')));
  EXPECT_TRUE(c.hasDirectory());
  EXPECT_TRUE(c.hasAnalytics());
  EXPECT_EQ(c.directoryBaseUrl, QUrl(QStringLiteral("http://127.0.0.1:8740/")));
  EXPECT_EQ(c.directoryHost, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(c.analyticsTrackingId, QStringLiteral("UA-1234-5"));
  EXPECT_EQ(c.identifierSaltTemplate, QStringLiteral("ABCDEF%@0123456789012345678901"));
  EXPECT_EQ(c.broadcasterWebHost, QStringLiteral("www.bcast.example"));
  EXPECT_EQ(c.socialWebHost, QStringLiteral("social.example"));
}

TEST(ServiceConfig, UserFileWinsPerKeyAndEnvironmentWinsOverBoth) {
  ConfigDirs dirs;
  dirs.write(dirs.system(), kGood);
  // This file sets a single key. If it replaced the system file as a whole, the API key checked
  // below would be missing; precedence has to work key by key.
  dirs.write(dirs.user(), "[directory]\nbase_url = https://dir.example/radio/\n");
  dirs.env().insert(QStringLiteral("VELMORA_ANALYTICS_TID"), QStringLiteral("UA-99-1"));
  const ServiceConfig c = dirs.load();
  EXPECT_EQ(c.directoryBaseUrl.toString(), QStringLiteral("https://dir.example/radio/"));
  EXPECT_EQ(c.directoryHost, QStringLiteral("dir.example"));
  EXPECT_EQ(c.apiKey, QStringLiteral("Abc123Abc123Abc123Abc123Abc12"));  // from the system file
  EXPECT_EQ(c.analyticsTrackingId, QStringLiteral("UA-99-1"));
  EXPECT_EQ(c.filesRead.size(), 2);
}

TEST(ServiceConfig, OneNamedFileReplacesTheSearch) {
  ConfigDirs dirs;
  dirs.write(dirs.user(), kGood);
  QTemporaryDir other;
  QFile f(other.filePath(QStringLiteral("mine.conf")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // An explicit host wins over the one in the address, so directory.example is expected below and
  // not 10.1.2.3.
  f.write("[directory]\nbase_url = http://10.1.2.3:1/\nhost = directory.example\napi_key = K1\n");
  // Closing writes out the buffered text before load() opens the same file by name.
  f.close();
  dirs.env().insert(QStringLiteral("VELMORA_SERVICE_CONF"), f.fileName());
  const ServiceConfig c = dirs.load();
  EXPECT_EQ(c.filesRead, QStringList{f.fileName()});
  EXPECT_EQ(c.directoryHost, QStringLiteral("directory.example"));
  // The file in the user's folder does have analytics settings, so their absence shows that it was
  // not read.
  EXPECT_FALSE(c.hasAnalytics());
}

struct Malformed {
  const char* key;
  const char* env;
  const char* value;
};

class MalformedSetting : public testing::TestWithParam<Malformed> {};

// The bad value comes from the environment and hides a good one in the file. A refused value
// leaves the setting unset; it does not fall back to the file's value.
TEST_P(MalformedSetting, IsLeftUnsetWithOneLineNamingIt) {
  ConfigDirs dirs;
  dirs.write(dirs.user(), kGood);
  dirs.env().insert(QLatin1String(GetParam().env), QString::fromUtf8(GetParam().value));
  const ServiceConfig c = dirs.load();
  ASSERT_TRUE(mentions(c.problems, GetParam().key))
      << qPrintable(c.problems.join(QLatin1Char('\n')));
  // This matters for the API key that itself contains a line break: quoting it raw would split the
  // report into two lines.
  for (const QString& p : c.problems) EXPECT_FALSE(p.contains(QLatin1Char('\n')));
  // A std::string makes the comparisons below compare text; two char pointers would compare
  // addresses. directory/host has no branch of its own, so for it only the reported problem is
  // checked.
  const std::string key = GetParam().key;
  if (key == "directory/base_url") {
    EXPECT_FALSE(c.directoryBaseUrl.isValid());
    EXPECT_FALSE(c.hasDirectory());
  }
  if (key == "directory/api_key") {
    EXPECT_TRUE(c.apiKey.isEmpty());
  }
  if (key == "analytics/tracking_id" || key == "analytics/collect_url") {
    EXPECT_FALSE(c.hasAnalytics());
  }
  if (key == "identifiers/salt_template") {
    EXPECT_TRUE(c.identifierSaltTemplate.isEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, MalformedSetting,
    testing::Values(Malformed{"directory/base_url", "VELMORA_DIRECTORY_URL", "ftp://dir.example/"},
                    Malformed{"directory/base_url", "VELMORA_DIRECTORY_URL",
                              "http://dir.example/api"},
                    Malformed{"directory/base_url", "VELMORA_DIRECTORY_URL", "/relative/"},
                    Malformed{"directory/api_key", "VELMORA_API_KEY", "abc\r\nX-Injected: 1"},
                    Malformed{"directory/api_key", "VELMORA_API_KEY", "has space"},
                    Malformed{"directory/host", "VELMORA_DIRECTORY_HOST", "evil.example/path"},
                    Malformed{"analytics/tracking_id", "VELMORA_ANALYTICS_TID", "UA-12-34"},
                    Malformed{"analytics/collect_url", "VELMORA_ANALYTICS_URL", "collect"},
                    Malformed{"identifiers/salt_template", "VELMORA_SALT_TEMPLATE", "short%@"},
                    Malformed{"identifiers/salt_template", "VELMORA_SALT_TEMPLATE",
                              "ABCDE%@01234567890123456789012"}),
    [](const auto& info) {
      // Dropping the first 8 characters removes "VELMORA_". The index keeps names unique where a
      // variable occurs more than once: the first two rows become DIRECTORY_URL_0 and
      // DIRECTORY_URL_1.
      std::string name = std::string(info.param.env).substr(8) + "_" + std::to_string(info.index);
      return name;
    });

TEST(ServiceConfig, AValueWithACommaSurvivesIniListSplitting) {
  ConfigDirs dirs;
  // QSettings reads an unquoted comma in an INI value as a list separator, so this arrives as "AB"
  // and "DEF%@...". The loader has to put the comma back to reach the 30 characters.
  dirs.write(dirs.user(), "[identifiers]\nsalt_template = AB,DEF%@0123456789012345678901\n");
  EXPECT_EQ(dirs.load().identifierSaltTemplate, QStringLiteral("AB,DEF%@0123456789012345678901"));
}

TEST(VelmoraConfigTool, ReportsEachProblemInOneLineAndNeverShowsTheKey) {
  ConfigDirs dirs;
  dirs.write(dirs.user(), kGood);
  dirs.env().insert(QStringLiteral("VELMORA_ANALYTICS_TID"), QStringLiteral("bogus"));
  QProcess tool;
  tool.setProcessEnvironment(dirs.env());
  tool.start(QStringLiteral(VELMORA_CONFIG_BIN), {});
  ASSERT_TRUE(tool.waitForFinished(30000));
  const QString out = QString::fromUtf8(tool.readAllStandardOutput());
  const QStringList errLines =
      QString::fromUtf8(tool.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  EXPECT_EQ(tool.exitCode(), 1);
  ASSERT_EQ(errLines.size(), 1) << qPrintable(errLines.join(QLatin1Char('\n')));
  EXPECT_TRUE(errLines[0].contains(QLatin1String("analytics/tracking_id")));
  // Twelve characters of the key are enough to catch a partly shown one. The line checked next
  // gives only its length, 29.
  EXPECT_FALSE(out.contains(QLatin1String("Abc123Abc123")));
  EXPECT_TRUE(out.contains(QLatin1String("directory/api_key = (set, 29 characters)")));

  QProcess ok;
  // The variable is removed before the environment is handed over, because the process keeps the
  // environment it was given. With the one bad value gone, the same files must give exit code 0.
  dirs.env().remove(QStringLiteral("VELMORA_ANALYTICS_TID"));
  ok.setProcessEnvironment(dirs.env());
  ok.start(QStringLiteral(VELMORA_CONFIG_BIN), {});
  ASSERT_TRUE(ok.waitForFinished(30000));
  EXPECT_EQ(ok.exitCode(), 0) << ok.readAllStandardError().constData();
}
