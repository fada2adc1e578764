// The complete pack check: pack.sig, the signature, the description's tests and the file list.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "pack_store/pack_store.h"
#include "tests/pack_store_fixture.h"

using namespace pack_store;
using namespace fixture;

namespace {

// "ok", or the failure as "<kind>: <text>" with kind value, decode, json, lookup or system.
std::string outcome(const std::function<void()>& f) {
    try {
        f();
        return "ok";
    } catch (const PackError& e) {
        static const char* kinds[] = {"value", "decode", "json", "lookup"};
        return std::string(kinds[static_cast<int>(e.kind)]) + ": " + e.what();
    } catch (const std::system_error& e) {
        return std::string("system: ") + e.what();
    }
}

// The outcome of a failed test: its reason, with the file's name where the reason names one.
std::string value(std::string_view why, std::string_view name = "") {
    return std::string("value: ").append(why).append(name);
}

std::string check(const std::string& d, const std::string& pub) {
    return outcome([&] { check_pack(d, pub); });
}

std::string sig_of(std::string_view json) {
    return keys().sign_hex(std::string(PACK_HEAD) + std::string(json));
}

std::string spaced_pairs(const std::string& hex, const std::string& gap) {
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) out += (i ? gap : "") + hex.substr(i, 2);
    return out;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A pack folder with a valid pack whose description the case may replace.
struct PackDir {
    TempDir tmp;
    std::string d = tmp / "1.2";
    std::string files;
    PackDir() {
        fs::create_directories(d);
        files = files_json(d, default_files());
    }
    std::string json(const Desc& desc = {}) const { return description(files, desc); }
};

struct SigCase {
    std::string name;
    std::function<std::string(const std::string& sig)> sig_file;  // pack.sig from the good digits
    std::string want;                                             // outcome
};

TEST(CheckPack, SignatureFile) {
    const std::vector<SigCase> cases = {
        {"plain", [](auto s) { return s; }, "ok"},
        {"final line feed", [](auto s) { return s + "\n"; }, "ok"},
        {"final CR LF", [](auto s) { return s + "\r\n"; }, "ok"},
        {"leading blanks", [](auto s) { return "   \t" + s; }, "ok"},
        {"separators at the ends", [](auto s) { return "\x1c\x1f" + s + "\x1d\x1e"; }, "ok"},
        {"upper case", [](auto s) { return upper(s); }, "ok"},
        {"blanks between pairs", [](auto s) { return spaced_pairs(s, " "); }, "ok"},
        {"line breaks between pairs", [](auto s) { return spaced_pairs(s, "\r\n\t\v\f"); }, "ok"},
        {"blank inside a pair", [](auto s) { return s.substr(0, 5) + " " + s.substr(5); },
         "value: non-hexadecimal number found in fromhex() arg at position 5"},
        {"0x1C between pairs", [](auto s) { return s.substr(0, 4) + "\x1c" + s.substr(4); },
         "value: non-hexadecimal number found in fromhex() arg at position 4"},
        {"odd digit count", [](auto s) { return s.substr(0, 127); },
         "value: non-hexadecimal number found in fromhex() arg at position 127"},
        {"not a digit", [](auto s) { return s.substr(0, 6) + "g" + s.substr(7); },
         "value: non-hexadecimal number found in fromhex() arg at position 6"},
        {"CR LF inside reads as one line feed",
         [](auto s) { return s.substr(0, 4) + "\r\nz" + s.substr(4); },
         "value: non-hexadecimal number found in fromhex() arg at position 5"},
        {"126 digits", [](auto s) { return s.substr(0, 126); }, value(reason::bad_signature)},
        {"130 digits", [](auto s) { return s + "00"; }, value(reason::bad_signature)},
        {"byte above 0x7F", [](auto s) { return s.substr(0, 3) + "\xe2\x80\x9c" + s.substr(3); },
         "decode: 'ascii' codec can't decode byte 0xe2 in position 3: ordinal not in range(128)"},
        {"empty", [](auto) { return std::string(); }, value(reason::bad_signature)},
        {"other signature", [](auto s) { return std::string(s.size(), '0'); },
         value(reason::bad_signature)},
    };
    for (const auto& c : cases) {
        PackDir p;
        std::string json = p.json();
        put(join(p.d, "pack.json"), json);
        put(join(p.d, "pack.sig"), c.sig_file(sig_of(json)));
        EXPECT_EQ(check(p.d, keys().pub_hex()), c.want) << c.name;
    }
}

struct KeyCase {
    std::string name;
    std::function<void(const std::string& d)> setup;  // after a valid pack was written
    std::function<std::string()> pub;
    std::string want;
};

TEST(CheckPack, KeyAndMessage) {
    auto good = [] { return keys().pub_hex(); };
    const std::vector<KeyCase> cases = {
        {"valid", [](auto) {}, good, "ok"},
        {"key with white space", [](auto) {},
         [] { return " \n" + spaced_pairs(keys().pub_hex(), "\t") + "\r "; }, "ok"},
        {"upper-case key", [](auto) {}, [] { return upper(keys().pub_hex()); }, "ok"},
        {"empty key", [](auto) {}, [] { return std::string(); }, value(reason::bad_signature)},
        {"empty key, no pack.sig", [](auto d) { fs::remove(join(d, "pack.sig")); },
         [] { return std::string(); }, "system: [Errno 2] No such file or directory: '"},
        {"key not hexadecimal", [](auto) {}, [] { return "zz" + keys().pub_hex(); },
         "value: non-hexadecimal number found in fromhex() arg at position 0"},
        {"key with a separator", [](auto) {}, [] { return keys().pub_hex() + "\x1c"; },
         "value: non-hexadecimal number found in fromhex() arg at position 64"},
        {"key outside ASCII", [](auto) {}, [] { return "zz\xc3\xa9" + keys().pub_hex(); },
         "value: non-hexadecimal number found in fromhex() arg at position 2"},
        {"key of 31 bytes", [](auto) {}, [] { return keys().pub_hex().substr(0, 62); },
         value(reason::bad_signature)},
        {"key of another pair", [](auto) {},
         [] {
             KeyPair other;
             return other.pub_hex();
         },
         value(reason::bad_signature)},
        {"signed without the header",
         [](auto d) { put(join(d, "pack.sig"), keys().sign_hex(get(join(d, "pack.json")))); }, good,
         value(reason::bad_signature)},
        {"truncated description",
         [](auto d) {
             std::string j = get(join(d, "pack.json"));
             put(join(d, "pack.json"), j.substr(0, j.size() - 1));
         },
         good, value(reason::bad_signature)},
        {"description written again with a final line feed",
         [](auto d) { put(join(d, "pack.json"), get(join(d, "pack.json")) + "\n"); }, good,
         value(reason::bad_signature)},
        {"missing pack.json", [](auto d) { fs::remove(join(d, "pack.json")); }, good,
         "system: [Errno 2] No such file or directory: '"},
        {"pack.json is a folder",
         [](auto d) {
             fs::remove(join(d, "pack.json"));
             fs::create_directory(join(d, "pack.json"));
         },
         good, "system: [Errno 21] Is a directory: '"},
        {"missing pack.sig", [](auto d) { fs::remove(join(d, "pack.sig")); }, good,
         "system: [Errno 2] No such file or directory: '"},
    };
    for (const auto& c : cases) {
        PackDir p;
        sign_pack(p.d, p.json());
        c.setup(p.d);
        std::string got = check(p.d, c.pub());
        if (c.want.starts_with("system: "))
            EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
        else
            EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(CheckPack, FileErrorNamesThePath) {
    PackDir p;
    EXPECT_EQ(check(p.d, keys().pub_hex()), "system: [Errno 2] No such file or directory: '" +
                                                shown(join(p.d, "pack.json")) + "'");
    std::string quote = p.tmp / "it's";
    fs::create_directory(quote);
    EXPECT_EQ(check(quote, keys().pub_hex()), "system: [Errno 2] No such file or directory: \"" +
                                                  shown(join(quote, "pack.json")) + "\"");
#ifndef _WIN32  // no Windows name holds a double quote or a tab
    std::string both = p.tmp / "a'b\"c\td";
    fs::create_directory(both);
    EXPECT_EQ(check(both, keys().pub_hex()), "system: [Errno 2] No such file or directory: '" +
                                                 p.tmp.path + "/a\\'b\"c\\td/pack.json'");
#endif
}

struct DescCase {
    std::string name;
    std::function<std::string(const PackDir&)> json;
    std::string want;
};

Desc with(std::function<void(Desc&)> f) {
    Desc d;
    f(d);
    return d;
}

TEST(CheckPack, Description) {
    auto v = [](std::string text) {
        return [text](const PackDir& p) { return p.json(with([&](Desc& d) { d.v = text; })); };
    };
    auto base = [](std::string text) {
        return [text](const PackDir& p) { return p.json(with([&](Desc& d) { d.base = text; })); };
    };
    auto raw = [](std::string text) { return [text](const PackDir&) { return text; }; };
    const std::vector<DescCase> cases = {
        {"BOM", [](const PackDir& p) { return "\xef\xbb\xbf" + p.json(); }, "json: "},
        {"not UTF-8", [](const PackDir& p) { return p.json() + " \xff"; },
         "decode: 'utf-8' codec can't decode byte 0xff in position "},
        {"data after the value", [](const PackDir& p) { return p.json() + " x"; }, "json: "},
        {"nested deeper than the reader goes",
         raw(std::string(100000, '[') + std::string(100000, ']')), "json: "},
        {"top level array", raw("[1, 2]"),
         "lookup: list indices must be integers or slices, not str"},
        {"top level text", raw("\"1.2\""), "lookup: string indices must be integers, not 'str'"},
        {"top level integer", raw("12"), "lookup: 'int' object is not subscriptable"},
        {"top level null", raw("null"), "lookup: 'NoneType' object is not subscriptable"},
        {"empty object", raw("{}"), value(reason::bad_version)},
        {"v 1.2", v("\"1.2\""), "ok"},
        {"v 1.2.3", v("\"1.2.3\""), "ok"},
        {"v 01.002", v("\"01.002\""), "ok"},
        {"v 1.2 and a line feed", v("\"1.2\\n\""), "ok"},
        {"v double 1.5", v("1.5"), "ok"},
        {"v 1", v("\"1\""), value(reason::bad_version)},
        {"v 1.2.3.4", v("\"1.2.3.4\""), value(reason::bad_version)},
        {"v ver1.2", v("\"ver1.2\""), value(reason::bad_version)},
        {"v blank 1.2", v("\" 1.2\""), value(reason::bad_version)},
        {"v integer 2", v("2"), value(reason::bad_version)},
        {"v null", v("null"), value(reason::bad_version)},
        {"v of 4,301 digits", v("\"1." + std::string(4301, '1') + "\""),
         value(reason::bad_version)},
        {"base text 1", base("\"1\""), "ok"},
        {"base double 1.0", base("1.0"), value(reason::other_shell)},
        {"base 01", base("\"01\""), value(reason::other_shell)},
        {"base true", base("true"), value(reason::other_shell)},
        {"base 2", base("2"), value(reason::other_shell)},
        {"base missing", raw("{\"v\": \"1.2\"}"), value(reason::other_shell)},
        {"py in upper case",
         [](const PackDir& p) {
             return p.json(with([](Desc& d) { d.py = json_text(upper(py_tag())); }));
         },
         value(reason::other_platform)},
        {"py missing", raw("{\"v\": \"1.2\", \"base\": 1}"), value(reason::other_platform)},
        {"wrong base hides wrong py and files", raw("{\"v\": \"1.2\", \"base\": 2, \"py\": \"x\"}"),
         value(reason::other_shell)},
        {"files missing",
         [](const PackDir&) {
             return "{\"v\": \"1.2\", \"base\": 1, \"py\": " + json_text(py_tag()) + "}";
         },
         value(reason::bad_file_list)},
        {"last of a key written twice is tested",
         [](const PackDir& p) { return p.json(with([](Desc& d) { d.extra = ", \"base\": 2"; })); },
         value(reason::other_shell)},
        {"first v wrong, last v right",
         [](const PackDir& p) { return "{\"v\": 7, " + p.json().substr(1); }, "ok"},
    };
    for (const auto& c : cases) {
        PackDir p;
        sign_pack(p.d, c.json(p));
        std::string got = check(p.d, keys().pub_hex());
        if (c.want.ends_with(": ") || c.want.ends_with("position "))
            EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
        else
            EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(CheckPack, BadSignatureHidesEveryOtherFault) {
    PackDir p;
    std::string json = "[1]";
    put(join(p.d, "pack.json"), json);
    put(join(p.d, "pack.sig"), std::string(128, 'a'));
    EXPECT_EQ(check(p.d, keys().pub_hex()), value(reason::bad_signature));
}

TEST(CheckPack, ReturnsTheWholeDescription) {
    PackDir p;
    sign_pack(p.d, p.json(with([](Desc& d) {
        d.extra = ", \"note\": [1, {\"a\": null}], \"v\": \"1.2.0\"";
    })));
    Value m = check_pack(p.d, keys().pub_hex());
    ASSERT_EQ(m.kind, Value::Kind::object);
    ASSERT_NE(m.find("note"), nullptr);
    EXPECT_EQ(text_form(*m.find("v")), "1.2.0");
    EXPECT_EQ(m.members.front().first, "v");
}

TEST(CheckPack, ExplicitShellAndTag) {
    PackDir p;
    sign_pack(p.d, p.json(with([](Desc& d) {
        d.base = "7";
        d.py = "\"tag-x\"";
    })));
    EXPECT_EQ(outcome([&] { check_pack(p.d, keys().pub_hex(), "7", std::string("tag-x")); }), "ok");
    EXPECT_EQ(outcome([&] { check_pack(p.d, keys().pub_hex(), "7", std::nullopt); }),
              value(reason::other_platform));
    EXPECT_EQ(outcome([&] { check_pack(p.d, keys().pub_hex(), "1", std::string("tag-x")); }),
              value(reason::other_shell));
}

// check_files on a folder with the given files and entries.
struct FilesCase {
    std::string name;
    std::function<std::string(const std::string& d)> setup;  // returns the "files" JSON
    std::string want;
};

std::string listed(const std::string& d, const Files& files) { return files_json(d, files); }

// The object text with one more member first.
std::string member_first(const std::string& object, const std::string& member) {
    return "{" + member + ", " + object.substr(1);
}

TEST(CheckFiles, TableAndEntries) {
    auto with_name = [](std::string name) {
        return [name](const std::string& d) {
            return member_first(listed(d, {{"ui.html", "u"}}),
                                json_text(name) + ": \"" + std::string(64, '0') + "\"");
        };
    };
    const std::vector<FilesCase> cases = {
        {"valid", [](auto d) { return listed(d, default_files()); }, "ok"},
        {"null", [](auto) { return std::string("null"); }, value(reason::bad_file_list)},
        {"array", [](auto) { return std::string("[\"ui.html\"]"); }, value(reason::bad_file_list)},
        {"UI.html only",
         [](auto d) {
             return listed(d, {{"UI.html", "u"}});
         },
         value(reason::bad_file_list)},
        {"a/b", with_name("a/b"), value(reason::bad_file_name)},
        {"a\\b", with_name("a\\b"), value(reason::bad_file_name)},
        {"C:x", with_name("C:x"), value(reason::bad_file_name)},
        {".hidden", with_name(".hidden"), value(reason::bad_file_name)},
        {"-x", with_name("-x"), value(reason::bad_file_name)},
        {"blank", with_name("a b"), value(reason::bad_file_name)},
        {"letter outside ASCII", with_name("caf\xc3\xa9"), value(reason::bad_file_name)},
        {"82 characters", with_name(std::string(82, 'a')), value(reason::bad_file_name)},
        {"81 characters",
         [](auto d) {
             return listed(d, {{"ui.html", "u"}, {std::string(81, 'a'), "x"}});
         },
         "ok"},
        {"name with a final line feed, no such file", with_name("app.txt\n"),
         value(reason::file_differs, "app.txt\n")},
#ifndef _WIN32  // no Windows name holds a line feed
        {"name with a final line feed, file present",
         [](auto d) {
             return listed(d, {{"ui.html", "u"}, {"app.txt\n", "x"}});
         },
         "ok"},
#endif
        {"missing file", with_name("gone.txt"), value(reason::file_differs, "gone.txt")},
        {"folder",
         [](auto d) {
             fs::create_directory(join(d, "lib"));
             return member_first(listed(d, {{"ui.html", "u"}}),
                                 "\"lib\": " + json_text(sha256_hex("")));
         },
         value(reason::file_differs, "lib")},
#ifndef _WIN32  // LINUX_LINKS_ONLY
        {"link to a file with the right digest",
         [](auto d) {
             std::string j = listed(d, {{"ui.html", "u"}, {"real.txt", "x"}});
             fs::create_symlink("real.txt", join(d, "link.txt"));
             return member_first(j, "\"link.txt\": " + json_text(sha256_hex("x")));
         },
         value(reason::file_differs, "link.txt")},
#endif
        {"hard link to such a file",
         [](auto d) {
             std::string j = listed(d, {{"ui.html", "u"}, {"real.txt", "x"}});
             fs::create_hard_link(join(d, "real.txt"), join(d, "hard.txt"));
             return member_first(j, "\"hard.txt\": " + json_text(sha256_hex("x")));
         },
         "ok"},
        {"upper-case digest",
         [](auto d) {
             put(join(d, "ui.html"), "u");
             return "{\"ui.html\": " + json_text(upper(sha256_hex("u"))) + "}";
         },
         value(reason::file_differs, "ui.html")},
        {"digest as a number",
         [](auto d) {
             put(join(d, "ui.html"), "u");
             return std::string("{\"ui.html\": 0}");
         },
         value(reason::file_differs, "ui.html")},
        {"other content",
         [](auto d) {
             std::string j = listed(d, {{"ui.html", "u"}});
             put(join(d, "ui.html"), "v");
             return j;
         },
         value(reason::file_differs, "ui.html")},
        {"entries tested in table order",
         [](auto) { return "{\"b.txt\": \"x\", \"ui.html\": \"y\", \"a.txt\": \"z\", \"/\": 1}"; },
         value(reason::file_differs, "b.txt")},
        {"entries before the folder scan",
         [](auto d) {
             put(join(d, "tool.py"), "");
             return std::string("{\"ui.html\": \"y\"}");
         },
         value(reason::file_differs, "ui.html")},
    };
    for (const auto& c : cases) {
        TempDir t;
        std::string d = t / "1.2";
        fs::create_directory(d);
        std::string files = c.setup(d);
        EXPECT_EQ(outcome([&] { check_files(d, parse_json(files)); }), c.want) << c.name;
    }
}

TEST(CheckFiles, FolderScan) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"notes.txt", "ok"},
        {"run.exe", "ok"},
        {"page.htm", "ok"},
        {".bad", "ok"},
        {".trying", "ok"},
        {"x.json", "ok"},
        {"x.pyw", "ok"},
        {"pack.json", "ok"},
        {"pack.sig", "ok"},
        {"Tool.PY", value(reason::unknown_file, "Tool.PY")},
        {"Page.HTML", value(reason::unknown_file, "Page.HTML")},
        {"a.pyc", value(reason::unknown_file, "a.pyc")},
        {"a.pyd", value(reason::unknown_file, "a.pyd")},
        {"a.so", value(reason::unknown_file, "a.so")},
        {"a.dylib", value(reason::unknown_file, "a.dylib")},
        {"a.dll", value(reason::unknown_file, "a.dll")},
        {"a.js", value(reason::unknown_file, "a.js")},
#ifndef _WIN32  // names that differ in case only name one file on Windows
        {"UI.HTML", value(reason::unknown_file, "UI.HTML")},
#endif
    };
    for (const auto& [entry, want] : cases) {
        TempDir t;
        std::string d = t / "1.2";
        fs::create_directory(d);
        std::string files = listed(d, default_files());
        put(join(d, entry), "");
        EXPECT_EQ(outcome([&] { check_files(d, parse_json(files)); }), want) << entry;
    }
}

TEST(CheckFiles, SubFoldersAreNotEntered) {
    TempDir t;
    std::string d = t / "1.2";
    fs::create_directories(join(d, "assets"));
    put(join(join(d, "assets"), "x.py"), "");
    std::string files = listed(d, default_files());
    EXPECT_EQ(outcome([&] { check_files(d, parse_json(files)); }), "ok");
    fs::create_directories(join(d, "lib.py"));
    EXPECT_EQ(outcome([&] { check_files(d, parse_json(files)); }),
              value(reason::unknown_file, "lib.py"));
}

#ifndef _WIN32  // access rights by mode bits
TEST(CheckFiles, UnreadableListedFilePassesTheSystemError) {
    without_root([] {
        TempDir t;
        std::string d = t / "1.2";
        fs::create_directory(d);
        std::string files = listed(d, default_files());
        chmod(join(d, "app.py").c_str(), 0);
        EXPECT_TRUE(outcome([&] { check_files(d, parse_json(files)); }).starts_with("system: "));
    });
}

TEST(CheckFiles, UnlistableFolderPassesTheSystemError) {
    without_root([] {
        TempDir t;
        std::string d = t / "1.2";
        fs::create_directory(d);
        std::string files = listed(d, default_files());
        fs::permissions(d, fs::perms::owner_exec);  // its files can be read, the folder not listed
        std::string got = outcome([&] { check_files(d, parse_json(files)); });
        fs::permissions(d, fs::perms::owner_all);
        EXPECT_EQ(got, "system: [Errno 13] Permission denied: '" + d + "'");
    });
}
#endif

}  // namespace
