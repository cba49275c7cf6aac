// The support bundle written into a real temporary folder: its parts, the
// manifest, the secret scanner's count and path redaction.

#include <gtest/gtest.h>

#include "kovra_testing/temp_dir.hpp"
#include "telemetry/support_bundle.hpp"

namespace telemetry {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kToken = "ghp_abcdefghijklmnopqrstuvwxyz0123456789";

json read_json(const fs::path& path) { return json::parse(kovra_testing::read_file(path)); }

BundleInput basic_input() {
  BundleInput input;
  input.app_version = "0.1.18";
  input.git_version = "2.43.0";
  input.environment = {{"gitRuntimes", json::array({{{"path", "/home/ada/.kovra/runtimes/a/bin/git"}}})}};
  input.doctor_report = json::array();
  return input;
}

TEST(SupportBundle, WithoutLogsWritesReportEnvironmentAndManifest) {
  kovra_testing::TempDir dir;
  auto out = generate_support_bundle(dir.path() / "exports", basic_input());
  ASSERT_TRUE(out.has_value()) << out.error().debug_string();
  EXPECT_EQ(out->files, (std::vector<std::string>{"doctor-report.json", "environment.json", "manifest.json"}));
  EXPECT_EQ(out->folder.parent_path(), dir.path() / "exports");
  EXPECT_TRUE(out->folder.filename().string().starts_with("support-bundle-"));
  EXPECT_EQ(out->folder.filename().string().find(':'), std::string::npos);
  EXPECT_FALSE(fs::exists(out->folder / "logs"));
  EXPECT_EQ(read_json(out->folder / "doctor-report.json"), json::array());

  const auto manifest_text = kovra_testing::read_file(out->folder / "manifest.json");
  const auto manifest = json::parse(manifest_text);
  EXPECT_LT(manifest_text.find("\"appVersion\""), manifest_text.find("\"createdAt\""));
  EXPECT_LT(manifest_text.find("\"pathsRedacted\""), manifest_text.find("\"redactions\""));
  EXPECT_EQ(manifest.at("files"), json::array({"doctor-report.json", "environment.json"}));
  EXPECT_EQ(manifest.at("formatVersion"), 1);
  EXPECT_EQ(manifest.at("appVersion"), "0.1.18");
  EXPECT_EQ(manifest.at("gitVersion"), "2.43.0");
  EXPECT_EQ(manifest.at("pathsRedacted"), false);
  EXPECT_EQ(manifest.at("redactions"), 0);
  EXPECT_EQ(manifest.at("note").get<std::string>().size(), 414u);
  EXPECT_EQ(manifest.at("createdAt").get<std::string>().size(), 20u);
  // Without redaction the paths stay as they are.
  EXPECT_NE(read_json(out->folder / "environment.json").dump().find("/home/ada"), std::string::npos);
}

TEST(SupportBundle, BundlesOfOneSecondGetFoldersOfTheirOwn) {
  kovra_testing::TempDir dir;
  auto first = generate_support_bundle(dir.path() / "exports", basic_input());
  auto input = basic_input();
  input.doctor_report.reset();
  auto second = generate_support_bundle(dir.path() / "exports", input);
  auto third = generate_support_bundle(dir.path() / "exports", basic_input());
  ASSERT_TRUE(first.has_value() && second.has_value() && third.has_value());
  EXPECT_NE(first->folder, second->folder);
  EXPECT_NE(second->folder, third->folder);
  EXPECT_NE(first->folder, third->folder);
  // The earlier bundle keeps exactly its own files.
  EXPECT_TRUE(fs::exists(first->folder / "doctor-report.json"));
  EXPECT_FALSE(fs::exists(second->folder / "doctor-report.json"));
  for (const auto& out : {*first, *second, *third}) {
    EXPECT_TRUE(out.folder.filename().string().starts_with("support-bundle-"));
  }
}

TEST(SupportBundle, NoDoctorReportMeansNoReportFile) {
  kovra_testing::TempDir dir;
  auto input = basic_input();
  input.doctor_report.reset();
  auto out = generate_support_bundle(dir.path(), input);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->files, (std::vector<std::string>{"environment.json", "manifest.json"}));
}

TEST(SupportBundle, ScansEveryPartForSecretsAndRedactsPathsOnRequest) {
  kovra_testing::TempDir dir;
  const auto repo = dir.path() / "work" / "repo";
  const auto log_a = dir.path() / "kovra-2026-01-02T03-04-05Z.jsonl";
  kovra_testing::write_file(log_a, std::string(R"({"msg":"push ")") + kToken + " in " + repo.string() +
                                       R"(/src","home":"/home/ada/x"})" + "\n");
  const auto log_b = dir.path() / "not-utf8.jsonl";
  kovra_testing::write_file(log_b, std::string("bad \xff byte ") + kToken);

  auto input = basic_input();
  input.doctor_report = json::array({{{"repository", repo.string()}, {"finding", std::string("token ") + kToken}}});
  input.environment["note"] = std::string("password in url https://ada:") + "hunter2secret@example.com/x";
  input.log_files = {log_a, log_b};
  input.path_redaction = git_domain::redaction::PathRedaction{{repo.string()}, "/home/ada"};

  auto out = generate_support_bundle(dir.path() / "exports", input);
  ASSERT_TRUE(out.has_value()) << out.error().debug_string();
  EXPECT_EQ(out->files, (std::vector<std::string>{"doctor-report.json", "environment.json",
                                                  "logs/kovra-2026-01-02T03-04-05Z.jsonl", "logs/not-utf8.jsonl",
                                                  "manifest.json"}));
  // One token in the report, one URL password in the environment, one token
  // in the first log; the unreadable log counts as empty. Path replacements
  // are not counted.
  EXPECT_EQ(out->redactions, 3u);

  std::string everything;
  for (const auto& f : out->files) everything += kovra_testing::read_file(out->folder / f);
  EXPECT_EQ(everything.find(kToken), std::string::npos);
  EXPECT_EQ(everything.find("hunter2secret"), std::string::npos);
  EXPECT_EQ(everything.find(repo.string()), std::string::npos);
  EXPECT_EQ(everything.find("/home/ada"), std::string::npos);
  EXPECT_NE(everything.find("<repo>/src"), std::string::npos);
  EXPECT_NE(everything.find("~/.kovra/runtimes"), std::string::npos);
  EXPECT_EQ(kovra_testing::read_file(out->folder / "logs" / "not-utf8.jsonl"), "");

  const auto manifest = read_json(out->folder / "manifest.json");
  EXPECT_EQ(manifest.at("pathsRedacted"), true);
  EXPECT_EQ(manifest.at("redactions"), 3);
  EXPECT_EQ(manifest.at("note").get<std::string>().size(), 441u);
  EXPECT_EQ(manifest.at("note"), kNoteWithPathRedaction);
}

TEST(SupportBundle, AFolderAmongTheLogsIsCopiedAsAnEmptyFile) {
  kovra_testing::TempDir dir;
  fs::create_directory(dir.path() / "zz-folder");
  auto input = basic_input();
  input.log_files = {dir.path() / "zz-folder", dir.path() / "missing.jsonl"};
  auto out = generate_support_bundle(dir.path() / "exports", input);
  ASSERT_TRUE(out.has_value()) << out.error().debug_string();
  EXPECT_EQ(kovra_testing::read_file(out->folder / "logs" / "zz-folder"), "");
  EXPECT_EQ(kovra_testing::read_file(out->folder / "logs" / "missing.jsonl"), "");
}

TEST(SupportBundle, OutputFolderThatCannotBeCreatedIsAStoreError) {
  kovra_testing::TempDir dir;
  kovra_testing::write_file(dir.path() / "exports", "a file in the way");
  auto out = generate_support_bundle(dir.path() / "exports", basic_input());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code(), "KVR-STORE-0001");
  EXPECT_TRUE(out.error().what_happened().starts_with("cannot create bundle dir: "));
}

TEST(SupportBundle, AnUnprintableValueStopsBeforeTheManifest) {
  kovra_testing::TempDir dir;
  auto input = basic_input();
  input.environment = {{"bad", std::string("\xff")}};
  auto out = generate_support_bundle(dir.path(), input);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().what_happened().starts_with("cannot serialize environment.json: "))
      << out.error().what_happened();
  bool manifest = false;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) manifest |= e.path().filename() == "manifest.json";
  EXPECT_FALSE(manifest);
}

}  // namespace
}  // namespace telemetry
