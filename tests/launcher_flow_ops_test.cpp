// The launcher module's operations as a core reaches them through the running executable:
// names and their order, parameters and defaults, results and error texts.
#include <gtest/gtest.h>

#include "tests/launcher_flow_support.h"

namespace flow {
namespace {

// Runs `checks` (lines that set entries of `res`) inside the installed core and returns the
// entries, each as its repr() text.
std::map<std::string, std::string> probe(Install& in, const std::string& checks, Env extra = {}) {
    // err() turns a raised exception into "Type: message" and catches BaseException, so even
    // SystemExit becomes a result. As the report holds repr() texts, a string result arrives with
    // its quotes: a ValueError saying bad point is expected as "'ValueError: bad point'". A check
    // not wrapped in err() that raises ends the core and fails the status check below.
    std::string body =
        "import inspect, tempfile, build_info, cloud_key\n"
        "m = sys.modules['__main__']\n"
        "res = {}\n"
        "def err(f, *a, **k):\n"
        "    try:\n"
        "        f(*a, **k)\n"
        "    except BaseException as e:\n"
        "        return type(e).__name__ + ': ' + str(e)\n"
        "    return 'no error'\n" +
        checks + "\nreport(res={k: repr(v) for k, v in res.items()})";
    in.set_installed_core(body);
    Env env = in.base_env();
    env["VORLEX_NO_PACK"] = "1";  // the probe is the installed core; packs are its test data
    env.insert(extra.begin(), extra.end());
    Outcome r = run(in, env);
    // EXPECT, because ASSERT works only in functions returning void.
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> out;
    auto reports = in.reports();
    // The core's start gives one report and the checks the second. If the second is absent the map
    // stays empty, and the callers' res["..."] then yields "" and fails the comparison instead of
    // crashing.
    if (reports.size() < 2) return out;
    const pack_store::Value* res = reports.back().rec.find("res");
    if (res)
        for (const auto& [k, v] : res->members) out[k] = v.text;
    return out;
}

TEST(Operations, NamesInTheirOrderWithTheirSignatures) {
    Install in;
    // vars(m) keeps the order of definition, so filtering it by ops and comparing fails on a
    // missing name as well as on a moved one, while further names in the module do no harm.
    // ops[4:] passes over the first four constants, and the three names excluded after it are
    // values without a signature.
    auto res = probe(
        in,
        "ops = ['_P', '_L', '_D', '_I', '_xrec', '_By', '_Bx', '_B', '_add', '_mul', '_enc',\n"
        "       '_dec', 'ed_verify', '_data_dir', '_vnum', '_sha', 'check_files', 'check_pack',\n"
        "       '_mark_bad', '_tries', 'choose', '_run', '_restart', '_streams', 'main']\n"
        "res['order'] = [n for n in vars(m) if n in ops] == ops\n"
        "for n in ops[4:]:\n"
        "    if n not in ('_By', '_Bx', '_B'):\n"
        "        res['sig ' + n] = str(inspect.signature(getattr(m, n)))\n");
    EXPECT_EQ(res["order"], "True");
    const std::pair<const char*, std::string> sigs[] = {
        {"_xrec", "(y, sign)"},
        {"_add", "(a, b)"},
        {"_mul", "(k, pt)"},
        {"_enc", "(pt)"},
        {"_dec", "(bs)"},
        {"ed_verify", "(pub, msg, sig)"},
        {"_data_dir", "(name)"},
        {"_vnum", "(v)"},
        {"_sha", "(p)"},
        {"check_files", "(d, files)"},
        {"check_pack", "(d, pub, shell=1, py='" + py_tag() + "')"},
        {"_mark_bad", "(d, why)"},
        {"_tries", "(d)"},
        {"choose", "(root, core_v, pub, same=False)"},
        {"_run", "(core_dir, pack_v, back)"},
        {"_restart", "(env)"},
        {"_streams", "()"},
        {"main", "()"},
    };
    for (const auto& [name, sig] : sigs) {
        // repr() takes double quotes when a text holds a single quote and no double one. "(a, b)"
        // comes back in single quotes, while check_pack's, whose default is a quoted tag, comes
        // back in double ones.
        std::string quote = sig.find('\'') == std::string::npos ? "'" : "\"";  // as repr() quotes
        EXPECT_EQ(res[std::string("sig ") + name], quote + sig + quote) << name;
    }
}

TEST(Operations, CurveAndVerification) {
    Install in;
    // Points are tuples (X, Y, Z, T) standing for x = X/Z and y = Y/Z, so one point has many
    // tuples. That is why mulL compares encodings, while the other point results pin the exact
    // tuple.
    auto res = probe(in,
                     "res['P'] = m._P == 2**255 - 19\n"
                     "res['B'] = m._B == (m._Bx, m._By, 1, m._Bx * m._By % m._P)\n"
                     "res['encB'] = m._enc(m._B).hex()\n"
                     "res['id'] = m._dec(bytes([1]) + bytes(31))\n"
                     "res['dbl'] = m._add((0, 1, 1, 0), (0, 1, 1, 0))\n"
                     "res['mulL'] = m._enc(m._mul(m._L, m._B)) == m._enc((0, 1, 1, 0))\n"
                     "res['kw'] = m._mul(k=0, pt=m._B)\n"
                     "res['dec31'] = err(m._dec, bytes(31))\n"
                     "res['dec2'] = err(m._dec, bytes([2]) + bytes(31))\n"
                     "res['xrec'] = err(m._xrec, 2, 0)\n"
                     "res['verify_text'] = m.ed_verify('x' * 32, 'msg', 'y' * 64)\n"
                     "res['verify_none'] = m.ed_verify(None, b'', bytes(64))\n"
                     "res['verify_short'] = m.ed_verify(bytes(31), b'', bytes(64))\n");
    EXPECT_EQ(res["P"], "True");
    EXPECT_EQ(res["B"], "True");
    // The base point has y = 4/5 modulo the prime; written low byte first that is 58 followed by
    // 31 bytes of 66.
    EXPECT_EQ(res["encB"], "'58" + std::string(62, '6') + "'");
    EXPECT_EQ(res["id"], "(0, 1, 1, 0)");
    // The neutral point added to itself is still neutral, since 4/4 = 1. The sum is not scaled
    // back to Z = 1, so this pins the addition's raw result.
    EXPECT_EQ(res["dbl"], "(0, 4, 4, 0)");
    EXPECT_EQ(res["mulL"], "True");
    EXPECT_EQ(res["kw"], "(0, 1, 1, 0)");
    EXPECT_EQ(res["dec31"], "'ValueError: bad point'");
    // The length is right here, but no point of the curve has y = 2, so _dec and _xrec refuse it
    // with the same text.
    EXPECT_EQ(res["dec2"], "'ValueError: bad point'");
    EXPECT_EQ(res["xrec"], "'ValueError: bad point'");
    // Arguments of the wrong type or length must give False, not an exception. These calls are not
    // wrapped in err(), so a raise would end the probe.
    EXPECT_EQ(res["verify_text"], "False");
    EXPECT_EQ(res["verify_none"], "False");
    EXPECT_EQ(res["verify_short"], "False");
}

TEST(Operations, PackStoreThroughTheModule) {
    Install in;
    // The additional members test what the parser hands on: an integer far beyond 64 bits, a lone
    // surrogate and a mixed list must reach Python unchanged.
    fs::path pack =
        make_pack(in.packs, {.name = "1.5",
                             .app = core_app("pass"),
                             .extra_members = ", \"big\": -123456789012345678901234567890"
                                              ", \"s\": \"a\\ud800\", \"r\": [1.5, null, true]"});
    // Being the higher version, 1.6 is considered before 1.5. Its failure is what fills the
    // choice's back field.
    fs::path forged =
        make_pack(in.packs, {.name = "1.6", .app = core_app("pass"), .bad_signature = true});
    // The order of the checks matters for the count: _tries is read before and after choose(),
    // which raises it from 0 to 1.
    auto res =
        probe(in,
              "packs = os.environ['VORLEX_PACKS']\n"
              "p15, p16 = os.path.join(packs, '1.5'), os.path.join(packs, '1.6')\n"
              "res['vnum'] = [m._vnum(x) for x in ('1.01', '1.2.3.4', 1.5, None, '+1.-2')]\n"
              "res['sha'] = m._sha(os.path.join(m.HERE, 'core', 'ui.html')) == build_info.UI_HASH\n"
              "res['sha_missing'] = err(m._sha, '/nonexistent/file')\n"
              "res['data_dir'] = m._data_dir('VorlexWisp') == os.path.expanduser('~/.vorlexwisp')\n"
              "info = m.check_pack(p15, cloud_key.PUB)\n"
              "res['info'] = (info['v'], info['base'], info['py'], sorted(info['files']))\n"
              "res['extra'] = (info['big'], info['s'], info['r'])\n"
              "res['no_key'] = err(m.check_pack, p15, '')\n"
              "res['forged'] = err(m.check_pack, p16, cloud_key.PUB)\n"
              "res['other_shell'] = err(m.check_pack, p15, cloud_key.PUB, shell=2)\n"
              "res['other_tag'] = err(m.check_pack, p15, cloud_key.PUB, py='cp312-win32-amd64')\n"
              "res['no_files'] = err(m.check_pack, '/nonexistent', cloud_key.PUB)\n"
              "res['key_kind'] = err(m.check_pack, p15, b'ab')\n"
              "res['key_kind_no_files'] = err(m.check_pack, '/nonexistent', 5)\n"
              "res['list'] = err(m.check_files, p15, None)\n"
              "res['unknown'] = err(m.check_files, p15, {'ui.html': info['files']['ui.html']})\n"
              "res['tries'] = m._tries(p15)\n"
              "c = m.choose(packs, build_info.CORE_V, cloud_key.PUB)\n"
              "res['choice'] = (type(c).__name__, isinstance(c, tuple), c._fields, c.folder == "
              "p15, c.info['v'], c.back)\n"
              "res['tries_after'] = m._tries(p15)\n"
              "res['none'] = tuple(m.choose('/nonexistent', '1.01', ''))\n"
              "t = tempfile.mkdtemp()\n"
              "res['mark'] = m._mark_bad(t, 'why\\nnot')\n"
              "res['mark_text'] = open(os.path.join(t, '.bad'), encoding='utf-8').read()\n"
              "res['mark_gone'] = m._mark_bad('/nonexistent/x', 'y')\n"
              "class NoText:\n"
              "    def __str__(self): raise RuntimeError('no text')\n"
              "for i, why in enumerate([NoText(), 'lone \\ud800']):\n"
              "    d = tempfile.mkdtemp()\n"
              "    m._mark_bad(d, why)\n"
              "    res['mark_empty %d' % i] = open(os.path.join(d, '.bad'), 'rb').read()\n");
    // At most three parts are kept, a number is read through its text (1.5 gives 1 and 5), None
    // gives no parts, and signs are accepted as int() accepts them.
    EXPECT_EQ(res["vnum"], "[(1, 1), (1, 2, 3), (1, 5), (), (1, -2)]");
    EXPECT_EQ(res["sha"], "True");
    EXPECT_EQ(res["sha_missing"],
              "\"FileNotFoundError: [Errno 2] No such file or directory: '/nonexistent/file'\"");
    EXPECT_EQ(res["data_dir"], "True");
    EXPECT_EQ(res["info"], "('1.5', 1, '" + py_tag() + "', ['app.py', 'ui.html'])");
    // An empty key is reported as a signature that does not match, the same text as for the forged
    // pack.
    EXPECT_EQ(res["no_key"], "'ValueError: 서명이 안 맞음'");
    EXPECT_EQ(res["forged"], "'ValueError: 서명이 안 맞음'");
    EXPECT_EQ(res["other_shell"], "'ValueError: 다른 껍데기용'");
    EXPECT_EQ(res["other_tag"], "'ValueError: 다른 기기용'");
    EXPECT_EQ(
        res["no_files"],
        "\"FileNotFoundError: [Errno 2] No such file or directory: '/nonexistent/pack.json'\"");
    EXPECT_EQ(res["key_kind"], "'TypeError: fromhex() argument must be str, not bytes'");
    // The key 5 is of the wrong kind too, yet the missing file is reported, so pack.json is opened
    // before the key is looked at.
    EXPECT_EQ(
        res["key_kind_no_files"],
        "\"FileNotFoundError: [Errno 2] No such file or directory: '/nonexistent/pack.json'\"");
    EXPECT_EQ(res["list"], "'ValueError: 목록이 이상함'");
    // The list passed in names only ui.html, so app.py in the folder counts as unlisted.
    EXPECT_EQ(res["unknown"], "'ValueError: 모르는 파일: app.py'");
    EXPECT_EQ(res["tries"], "0");
    // The result is a named tuple, so it can be unpacked as well as read by field.
    EXPECT_EQ(res["choice"],
              "('PackChoice', True, ('folder', 'info', 'back'), True, '1.5', '1.6')");
    EXPECT_EQ(res["tries_after"], "1");
    EXPECT_EQ(res["none"], "(None, None, '')");
    EXPECT_EQ(res["mark"], "None");
    EXPECT_EQ(res["mark_text"], "'why\\nnot'");
    // Marking a folder that does not exist returns quietly.
    EXPECT_EQ(res["mark_gone"], "None");
    // One reason raises when turned into text and the other cannot be encoded as UTF-8. Losing the
    // reason must not lose the mark, or the pack would be tried again.
    EXPECT_EQ(res["mark_empty 0"], "b''");  // marked all the same
    EXPECT_EQ(res["mark_empty 1"], "b''");
    EXPECT_EQ(res["extra"], "(-123456789012345678901234567890, 'a\\ud800', [1.5, None, True])");
    EXPECT_EQ(get(forged / ".bad"), failed(reason::bad_signature));
    EXPECT_TRUE(present(pack / ".trying"));
}

TEST(Operations, StreamsReplaceOnlyAMissingStream) {
    Install in;
    // None and a deleted attribute both count as missing. The real streams are put back at the end
    // so that the rest of the probe does not write to the null device.
    auto res = probe(in,
                     "out, errs = sys.stdout, sys.stderr\n"
                     "sys.stderr = None\n"
                     "m._streams()\n"
                     "res['stdout_kept'] = sys.stdout is out\n"
                     "res['stderr'] = (sys.stderr.name, sys.stderr.encoding, sys.stderr.mode)\n"
                     "del sys.stdout\n"
                     "m._streams()\n"
                     "res['stdout'] = (sys.stdout.name, sys.stdout is sys.stderr)\n"
                     "sys.stdout, sys.stderr = out, errs\n");
    EXPECT_EQ(res["stdout_kept"], "True");
    EXPECT_EQ(res["stderr"], "('/dev/null', 'utf-8', 'w')");
    // The second replacement is a stream of its own, so closing one leaves the other usable.
    EXPECT_EQ(res["stdout"], "('/dev/null', False)");
}

struct RestartCase {
    const char* name;
    const char* before;  // run in the core before it calls _restart
};
FLOW_PRINT_CASE(RestartCase)

const RestartCase restart_cases[] = {
    {"argv0_empty", "m._ARGV0 = ''"},
    {"argv0_gone", "m._ARGV0 = '/nonexistent/VorlexWisp'"},
    {"stdout_none", "sys.stdout = None"},
};

class Restart : public testing::TestWithParam<RestartCase> {};

// The restart falls back to sys.executable, passes the variables and the arguments on, and ends
// with the child's code.
TEST_P(Restart, StartsTheExecutableAgainAndEndsWithItsCode) {
    // The FLOW_CHILD test comes first: without it the child would restart in turn, without end.
    Install in(std::string("if os.environ.get('FLOW_CHILD'):\n"
                           "    raise SystemExit(7)\n"
                           "m = sys.modules['__main__']\n") +
               GetParam().before + "\nm._restart({'FLOW_CHILD': '1', 'FLOW_ORDER': 'x'})");
    Outcome r = run(in, in.base_env(), {.args = {"a b", "c"}});
    EXPECT_EQ(r.status, 7) << r.err;
    auto reports = in.reports();
    ASSERT_EQ(reports.size(), 2u);
    // Equal lists show that "a b" was not split on its way to the child.
    EXPECT_EQ(reports[1].argv(), reports[0].argv());
    // The child's parent is the first process, which therefore started it and waited. Replacing
    // itself would have kept the same pid for both reports.
    EXPECT_EQ(reports[1].rec.find("ppid")->number, reports[0].rec.find("pid")->number);
}

INSTANTIATE_TEST_SUITE_P(Flow, Restart, testing::ValuesIn(restart_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace flow
