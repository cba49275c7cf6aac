#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "checkpoint_store/tar.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace {

using checkpoint_store::tar::Member;
using checkpoint_store::tar::read_tar;
using checkpoint_store::tar::write_tar;

std::string header_field(const std::string& archive, std::size_t header_at, std::size_t offset, std::size_t len) {
  return archive.substr(header_at + offset, len);
}

// A header block written by hand, for the reader's refusals: an old-style
// header (no magic, no mode) with a correct checksum, so that only the
// fields under test are unusual.
std::string raw_header(const std::string& name, const std::string& size_field, char type = '0') {
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(124, size_field.size(), size_field);
  h[156] = type;
  h.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  char field[8];
  std::snprintf(field, sizeof field, "%06o", sum);
  h.replace(148, 7, field, 7);  // six digits and their terminating zero byte
  return h;
}

TEST(Tar, EmptyListAndShortInputs) {
  auto empty = write_tar({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, std::string(1024, '\0'));
  for (std::size_t n : {0u, 1u, 511u, 1024u}) {
    auto back = read_tar(std::string(n, '\0'));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->empty()) << n;
  }
}

TEST(Tar, SingleFileLayout) {
  auto archive = write_tar({{"a.txt", "hello"}});
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->size(), 2048u);
  EXPECT_EQ(header_field(*archive, 0, 0, 6), std::string("a.txt\0", 6));
  // Numeric fields are octal, ended by a blank (and a zero byte where the
  // field has room for one).
  EXPECT_EQ(header_field(*archive, 0, 100, 8), std::string("000644 \0", 8));
  EXPECT_EQ(header_field(*archive, 0, 108, 8), std::string("000000 \0", 8));
  EXPECT_EQ(header_field(*archive, 0, 124, 12), "00000000005 ");
  EXPECT_EQ(header_field(*archive, 0, 136, 12), "00000000000 ");
  EXPECT_EQ(header_field(*archive, 0, 156, 1), "0");
  EXPECT_EQ(header_field(*archive, 0, 257, 8), std::string("ustar\0" "00", 8));
  EXPECT_EQ(archive->substr(512, 5), "hello");
  EXPECT_EQ(archive->substr(517), std::string(507 + 1024, '\0'));

  // The checksum field: six octal digits, a zero byte and a blank, over the
  // header with the field taken as blanks.
  std::string header = archive->substr(0, 512);
  const std::string stored = header.substr(148, 8);
  EXPECT_EQ(stored[6], '\0');
  EXPECT_EQ(stored[7], ' ');
  header.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  char expected[8];
  std::snprintf(expected, sizeof expected, "%06o", sum);
  EXPECT_EQ(stored.substr(0, 6), expected);
}

TEST(Tar, RoundTripKeepsOrderBinaryContentAndBlockBoundaries) {
  std::string binary;
  for (int i = 0; i < 2000; ++i) binary.push_back(static_cast<char>(i % 256));
  std::vector<Member> members = {
      {"exact.bin", std::string(512, 'x')},  // no zero fill before the next header
      {"empty", ""},
      {"dir/sub/binary.dat", binary},
      {"unicode/déjà vu.txt", "ü"},
  };
  auto archive = write_tar(members);
  ASSERT_TRUE(archive);
  // The second header follows the 512 content bytes directly.
  EXPECT_EQ(header_field(*archive, 1024, 0, 6), std::string("empty\0", 6));
  auto back = read_tar(*archive);
  ASSERT_TRUE(back) << back.error().what_happened();
  EXPECT_EQ(*back, members);
}

struct SplitCase {
  std::string path;
  std::size_t prefix_len;  // expected bytes in the prefix field
};

TEST(Tar, PathSplitAtTheFieldLimits) {
  const std::vector<SplitCase> cases = {
      {std::string(100, 'n'), 0},                                           // whole name, no terminating zero
      {std::string(60, 'p') + "/" + std::string(59, 'n'), 60},              // 120 bytes, "/" at 60
      {std::string(155, 'p') + "/" + std::string(99, 'n'), 155},            // 255 bytes: largest prefix
      {"a/" + std::string(60, 'b') + "/" + std::string(100, 'c'), 62},      // rightmost "/" that fits
  };
  for (const auto& c : cases) {
    auto archive = write_tar({{c.path, "x"}});
    ASSERT_TRUE(archive) << c.path.size();
    const std::string name_field = archive->substr(0, 100);
    const std::string prefix_field = archive->substr(345, 155);
    EXPECT_EQ(prefix_field.find('\0') == std::string::npos ? 155 : prefix_field.find('\0'), c.prefix_len);
    if (c.prefix_len == 0) {
      EXPECT_EQ(name_field, c.path);
    }
    auto back = read_tar(*archive);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0].path, c.path);
  }
}

TEST(Tar, RefusesPathsThatDoNotFit) {
  struct Refusal {
    std::string path;
    const char* text;
  };
  const std::vector<Refusal> cases = {
      {std::string(20, 'p') + "/" + std::string(179, 'n'), "Path cannot be split for a ustar archive."},
      {std::string(101, 'n'), "Path cannot be split for a ustar archive."},
      {std::string(156, 'p') + "/" + std::string(99, 'n'), "Path too long for a ustar archive."},  // 256 bytes
      {std::string(150, 'p') + "/" + std::string(150, 'n'), "Path too long for a ustar archive."},
  };
  for (const auto& c : cases) {
    auto r = write_tar({{"fine.txt", "ok"}, {c.path, "x"}});
    ASSERT_FALSE(r) << c.path.size();
    EXPECT_EQ(r.error().code(), "KVR-OPERATION-0001");
    EXPECT_EQ(r.error().summary(), "The tar could not be completed.");
    EXPECT_EQ(r.error().what_happened(), c.text);
  }
}

TEST(Tar, ReaderSizeFieldRules) {
  struct SizeCase {
    std::string field;
    std::optional<std::size_t> size;
    const char* error;
  };
  const std::vector<SizeCase> cases = {
      {std::string(12, '\0'), 0, nullptr},  // an empty field is a size of zero
      {std::string("   \0", 4), 0, nullptr},
      {"7 ", 7, nullptr},  // ended by a blank
      {"00000001130", 600, nullptr},
      {"12 99", std::nullopt, "Unrecognized archive format"},  // digits after the end
      {"+7", std::nullopt, "Unrecognized archive format"},
      {"9", std::nullopt, "Unrecognized archive format"},
      {"+", std::nullopt, "Unrecognized archive format"},
      {"-1", std::nullopt, "Unrecognized archive format"},
      {"777777777777", std::nullopt, "Truncated tar archive"},  // 12 digits, no terminator
  };
  for (const auto& c : cases) {
    std::string archive = raw_header("f", c.field);
    archive += std::string(1024 + 1024, '\0');
    auto r = read_tar(archive);
    if (c.size) {
      ASSERT_TRUE(r) << c.field;
      ASSERT_EQ(r->size(), 1u);
      EXPECT_EQ((*r)[0].content.size(), *c.size);
    } else {
      ASSERT_FALSE(r) << c.field;
      EXPECT_EQ(r.error().summary(), "The untar could not be completed.");
      EXPECT_EQ(r.error().what_happened(), c.error);
    }
  }
}

TEST(Tar, ReaderTruncationSkippedTypesAndLossyNames) {
  std::string truncated = raw_header("big", "00000001130") + std::string(100, 'x');  // 600 bytes promised
  auto r = read_tar(truncated);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().summary(), "The untar could not be completed.");
  EXPECT_EQ(r.error().what_happened(), "Truncated tar archive");

  // A header whose checksum does not match is not taken for a member.
  std::string damaged = raw_header("f", "1") + "z" + std::string(511 + 1024, '\0');
  damaged[150] = damaged[150] == '7' ? '6' : '7';
  auto refused = read_tar(damaged);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what_happened(), "Unrecognized archive format");

  auto one = write_tar({{"one", "1"}});
  auto two = write_tar({{"two", "2"}});
  ASSERT_TRUE(one && two);
  std::string mixed = one->substr(0, 1024) + raw_header("folder/", "0", '5') + two->substr(0, 1024) +
                      std::string(1024, '\0');
  auto back = read_tar(mixed);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<Member>{{"one", "1"}, {"two", "2"}}));

  // An old-style header with a zero typeflag is a regular file too; a path
  // with an ill-formed byte comes back with U+FFFD in its place.
  auto lossy = read_tar(raw_header("bad\xff.txt", "1", '\0') + "z" + std::string(511 + 1024, '\0'));
  ASSERT_TRUE(lossy);
  ASSERT_EQ(lossy->size(), 1u);
  EXPECT_EQ((*lossy)[0].path, "bad\xEF\xBF\xBD.txt");
  EXPECT_EQ((*lossy)[0].content, "z");

  // Without its two end blocks the archive still reads.
  auto no_end = read_tar(one->substr(0, 1024));
  ASSERT_TRUE(no_end);
  EXPECT_EQ(no_end->size(), 1u);
}

TEST(Tar, SystemTarListsAndExtractsTheArchive) {
  kovra_testing::TempDir dir;
  const std::string long_path = std::string(60, 'p') + "/" + std::string(59, 'n');
  auto archive = write_tar({{"a.txt", "hello"}, {"sub/b.bin", std::string(1000, '\x01')}, {long_path, "deep"}});
  ASSERT_TRUE(archive);
  kovra_testing::write_file(dir / "u.tar", *archive);

  auto listing = kovra_testing::run_command({"tar", "-tvf", (dir / "u.tar").string()});
  ASSERT_EQ(listing.exit_code, 0) << listing.err;
  EXPECT_NE(listing.out.find("a.txt"), std::string::npos);
  EXPECT_NE(listing.out.find("sub/b.bin"), std::string::npos);
  EXPECT_NE(listing.out.find(long_path), std::string::npos);
  EXPECT_NE(listing.out.find("1000"), std::string::npos);

  std::filesystem::create_directories(dir / "out");
  auto extract = kovra_testing::run_command({"tar", "-xf", (dir / "u.tar").string(), "-C", (dir / "out").string()});
  ASSERT_EQ(extract.exit_code, 0) << extract.err;
  EXPECT_EQ(kovra_testing::read_file(dir / "out" / "a.txt"), "hello");
  EXPECT_EQ(kovra_testing::read_file(dir / "out" / long_path), "deep");

  // And an archive made by the system tar reads back here.
  auto made = kovra_testing::run_command({"tar", "--format=ustar", "-cf", (dir / "sys.tar").string(), "-C",
                                          (dir / "out").string(), "a.txt", "sub"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto back = read_tar(kovra_testing::read_file(dir / "sys.tar"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<Member>{{"a.txt", "hello"}, {"sub/b.bin", std::string(1000, '\x01')}}));
}

TEST(Tar, ExecutableBitAndSymbolicLinksSurviveTheSystemTar) {
  kovra_testing::TempDir dir;
  auto archive = write_tar({{"run.sh", "#!/bin/sh\n", true, false},
                            {"plain.txt", "p", false, false},
                            {"link", "../outside/target", false, true}});
  ASSERT_TRUE(archive);
  // A link has no content blocks: three headers, one block of content each
  // for the two files, and the end blocks.
  EXPECT_EQ(archive->size(), 5u * 512 + 1024);
  EXPECT_EQ(header_field(*archive, 0, 100, 8), std::string("000755 \0", 8));
  EXPECT_EQ(header_field(*archive, 1024, 100, 8), std::string("000644 \0", 8));
  EXPECT_EQ(header_field(*archive, 2048, 156, 1), "2");
  EXPECT_EQ(header_field(*archive, 2048, 157, 18), std::string("../outside/target\0", 18));

  auto back = read_tar(*archive);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<Member>{{"run.sh", "#!/bin/sh\n", true, false},
                                        {"plain.txt", "p", false, false},
                                        {"link", "../outside/target", false, true}}));

  kovra_testing::write_file(dir / "u.tar", *archive);
  std::filesystem::create_directories(dir / "out");
  auto extract = kovra_testing::run_command({"tar", "-xf", (dir / "u.tar").string(), "-C", (dir / "out").string()});
  ASSERT_EQ(extract.exit_code, 0) << extract.err;
  namespace fs = std::filesystem;
  EXPECT_NE(fs::status(dir / "out" / "run.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(dir / "out" / "plain.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(dir / "out" / "link")));
  EXPECT_EQ(fs::read_symlink(dir / "out" / "link"), "../outside/target");

  // The system tar's own link member reads back as a link.
  auto made = kovra_testing::run_command(
      {"tar", "--format=ustar", "-cf", (dir / "sys.tar").string(), "-C", (dir / "out").string(), "link", "run.sh"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto sys = read_tar(kovra_testing::read_file(dir / "sys.tar"));
  ASSERT_TRUE(sys);
  EXPECT_EQ(*sys, (std::vector<Member>{{"link", "../outside/target", false, true}, {"run.sh", "#!/bin/sh\n", true, false}}));
}

TEST(Tar, LinkTargetsAndPathsThatDoNotFitAreRecognisedBeforeWriting) {
  EXPECT_TRUE(checkpoint_store::tar::link_target_fits(std::string(100, 't')));
  EXPECT_FALSE(checkpoint_store::tar::link_target_fits(std::string(101, 't')));
  EXPECT_TRUE(checkpoint_store::tar::path_fits(std::string(155, 'p') + "/" + std::string(99, 'n')));
  EXPECT_FALSE(checkpoint_store::tar::path_fits(std::string(200, 'p')));
  auto refused = write_tar({{"link", std::string(101, 't'), false, true}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what_happened(), "Link target too long for a ustar archive.");
}

// Capsules already on disk hold archives written by the earlier writer of
// this store, with octal fields ended by a zero byte. This is such an
// archive, byte for byte: every run of bytes that is not zero, at its
// offset, over a zero-filled buffer; the binary file's bytes are filled in
// from the same rule that made them.
TEST(Tar, ArchiveFromTheEarlierWriterReadsBack) {
  struct Run {
    std::size_t at;
    std::string bytes;
  };
  using namespace std::string_literals;
  const std::vector<Run> runs = {
      {0, "notes.txt"s},
      {100, "0000644\x00""0000000\x00""0000000\x00""00000000020\x00""00000000000\x00""007626\x00"" 0"s},
      {257, "ustar\x00""00"s},
      {512, "untracked notes\x0a"s},
      {1024, "tools/run.sh"s},
      {1124, "0000755\x00""0000000\x00""0000000\x00""00000000023\x00""00000000000\x00""010243\x00"" 0"s},
      {1281, "ustar\x00""00"s},
      {1536, "#!/bin/sh\x0a""echo run\x0a"s},
      {2048, "current"s},
      {2148, "0000777\x00""0000000\x00""0000000\x00""00000000000\x00""00000000000\x00""011647\x00"" 2tools/run.sh"s},
      {2305, "ustar\x00""00"s},
      {2560, "data/blob.bin"s},
      {2660, "0000644\x00""0000000\x00""0000000\x00""00000001274\x00""00000000000\x00""010272\x00"" 0"s},
      {2817, "ustar\x00""00"s},
      {4096, "empty.txt"s},
      {4196, "0000644\x00""0000000\x00""0000000\x00""00000000000\x00""00000000000\x00""007632\x00"" 0"s},
      {4353, "ustar\x00""00"s},
      {4608, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn.txt"s},
      {4708, "0000644\x00""0000000\x00""0000000\x00""00000000005\x00""00000000000\x00""040412\x00"" 0"s},
      {4865, "ustar\x00""00"s},
      {4953, "pppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp"s},
      {5120, "deep\x0a"s},
  };
  std::string archive(6656, '\0');
  for (const auto& run : runs) archive.replace(run.at, run.bytes.size(), run.bytes);
  std::string binary;
  for (int i = 0; i < 700; ++i) binary.push_back(static_cast<char>((i * 7) % 256));
  archive.replace(3072, binary.size(), binary);

  const std::string deep = std::string(60, 'p') + "/" + std::string(59, 'n') + ".txt";
  auto back = read_tar(archive);
  ASSERT_TRUE(back) << back.error().what_happened();
  EXPECT_EQ(*back, (std::vector<Member>{{"notes.txt", "untracked notes\n", false, false},
                                        {"tools/run.sh", "#!/bin/sh\necho run\n", true, false},
                                        {"current", "tools/run.sh", false, true},
                                        {"data/blob.bin", binary, false, false},
                                        {"empty.txt", "", false, false},
                                        {deep, "deep\n", false, false}}));

  // Written again, the same members make an archive that reads back equal:
  // a capsule restored and captured anew keeps its files.
  auto again = write_tar(*back);
  ASSERT_TRUE(again);
  auto reread = read_tar(*again);
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread, *back);
}

}  // namespace
