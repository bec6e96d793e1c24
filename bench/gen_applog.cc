// Benchmark data generator: writes a deterministic CR LF file of timestamped application log
// lines from a few hundred hosts, at least the requested number of MiB long, such as
//   2026-11-03T14:22:07.183Z web-17 nginx[2231]: INFO request id=... path=/api/v2/... ms=12
// A clock advances a few milliseconds a line; each line is stamped by its host, whose clock is
// off by up to 1.5 s, some time before it is written, so the time stamps increase over the
// file but are out of order within a few seconds. Hosts come from twelve roles, each with its
// services and message templates whose fields vary; levels are mostly INFO. The same size and
// seed always give the same bytes. Prints the line count on stdout.
//
// Usage: gen_applog SIZE_MIB OUTPUT [SEED]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gen_common.h"

namespace {

using bench::Below;
using bench::Rng;

constexpr size_t MaxLine = 256;

enum Template : uint8_t {
  Request,
  Upstream,
  Login,
  Query,
  SlowQuery,
  Cache,
  Job,
  Gc,
  Index,
  Mail,
  Flush,
  Connection,
  Failure,
};

struct Role {
  const char* name;
  uint32_t hosts;
  const char* services[2];
  // Templates drawn with equal chance; a role lists the common ones more than once.
  std::vector<Template> templates;
};

const std::vector<Role>& Roles() {
  static const std::vector<Role> roles = {
      {"web", 48, {"nginx", "app"}, {Request, Request, Request, Request, Upstream, Connection}},
      {"api", 40, {"api", "app"}, {Request, Request, Request, Gc, Connection}},
      {"auth", 12, {"authd", "authd"}, {Login, Login, Login, Connection}},
      {"db", 16, {"dbd", "backup"}, {Query, Query, Query, SlowQuery, Connection}},
      {"cache", 24, {"cached", "cached"}, {Cache, Cache, Cache, Connection}},
      {"queue", 10, {"queued", "queued"}, {Job, Job, Connection}},
      {"worker", 60, {"worker", "cron"}, {Job, Job, Job, Gc}},
      {"search", 18, {"indexer", "searchd"}, {Index, Index, Request, Gc}},
      {"batch", 14, {"batch", "cron"}, {Job, Job}},
      {"edge", 30, {"nginx", "certd"}, {Request, Request, Request, Upstream, Connection}},
      {"mail", 8, {"smtpd", "mailq"}, {Mail, Mail, Connection}},
      {"metrics", 20, {"collector", "agent"}, {Flush, Flush, Gc}},
  };
  return roles;
}

struct Host {
  std::string name;  // "web-17"
  const Role* role;
  int32_t skew_ms;   // how far its clock is off
  uint32_t pids[2];  // one per service
};

constexpr const char* Methods[] = {"GET", "GET", "GET", "GET", "POST", "POST", "PUT", "DELETE"};
constexpr const char* Resources[] = {"users",    "orders", "items",    "carts",
                                     "sessions", "search", "payments", "invoices",
                                     "reports",  "tokens", "accounts", "events"};
constexpr uint32_t Statuses[] = {200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200,
                                 200, 201, 204, 301, 304, 304, 400, 401, 403, 404, 404,
                                 429, 500, 502, 503, 200, 200, 200, 200, 200, 200};
constexpr const char* Tables[] = {"users",    "orders", "order_items", "payments",
                                  "sessions", "audit",  "inventory",   "prices"};
constexpr const char* Users[] = {"alice", "bob",   "carol",  "dave",  "erin",    "frank",
                                 "grace", "heidi", "ivan",   "judy",  "mallory", "oscar",
                                 "peggy", "trent", "victor", "walter"};
constexpr const char* Queues[] = {"default", "mail", "reports", "billing", "exports", "thumbs"};
constexpr const char* States[] = {"done", "done", "done",    "done",
                                  "done", "done", "retried", "failed"};
constexpr const char* Errors[] = {
    "connection reset by peer", "deadline exceeded",  "no such key",
    "permission denied",        "resource exhausted", "unexpected end of input"};

// The hosts of every role, with clock skews and process ids drawn from rng.
std::vector<Host> MakeHosts(Rng& rng) {
  std::vector<Host> hosts;
  for (const Role& role : Roles()) {
    for (uint32_t i = 1; i <= role.hosts; ++i) {
      const uint64_t r = rng.Next();
      // Most clocks are within 20 ms, one in five is off by up to 1.5 s.
      const int32_t skew = Below(r >> 40, 5) == 0 ? static_cast<int32_t>(Below(r, 3001)) - 1500
                                                  : static_cast<int32_t>(Below(r, 41)) - 20;
      const uint64_t p = rng.Next();
      hosts.push_back({std::string(role.name) + "-" + std::to_string(i),
                       &role,
                       skew,
                       {300 + Below(p, 32000), 300 + Below(p >> 32, 32000)}});
    }
  }
  return hosts;
}

// Host indexes repeated by each host's weight (1..8), so that some hosts are busier.
std::vector<uint32_t> MakeHostTable(Rng& rng, size_t count) {
  std::vector<uint32_t> table;
  for (uint32_t h = 0; h < count; ++h) {
    const uint32_t weight = 1 + Below(rng.Next(), 8);
    table.insert(table.end(), weight, h);
  }
  return table;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Writes "YYYY-MM-DDTHH:MM:SS.mmmZ" (24 bytes) for ms since the epoch at p.
void WriteTimestamp(int64_t ms, char* p) {
  const int64_t z = ms / 86400000 + 719468;
  const uint32_t of_day = static_cast<uint32_t>(ms % 86400000);
  const int64_t era = z / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const unsigned y = static_cast<unsigned>(yoe + era * 400 + (m <= 2));
  const unsigned h = of_day / 3600000, mi = of_day / 60000 % 60, s = of_day / 1000 % 60,
                 f = of_day % 1000;
  auto two = [](char* q, unsigned v) {
    q[0] = static_cast<char>('0' + v / 10);
    q[1] = static_cast<char>('0' + v % 10);
  };
  two(p, y / 100);
  two(p + 2, y % 100);
  p[4] = '-';
  two(p + 5, m);
  p[7] = '-';
  two(p + 8, d);
  p[10] = 'T';
  two(p + 11, h);
  p[13] = ':';
  two(p + 14, mi);
  p[16] = ':';
  two(p + 17, s);
  p[19] = '.';
  p[20] = static_cast<char>('0' + f / 100);
  two(p + 21, f % 100);
  p[23] = 'Z';
}

// Writes the message of template t, with its level first, at p (at most n bytes); returns its
// length.
int Message(Template t, Rng& rng, char* p, size_t n) {
  const uint64_t a = rng.Next();
  const uint64_t b = rng.Next();
  const uint32_t a1 = static_cast<uint32_t>(a >> 32), b1 = static_cast<uint32_t>(b >> 32);
  // Levels beside a template's own: one line in twelve is DEBUG.
  const char* info = Below(b >> 8, 12) == 0 ? "DEBUG" : "INFO";
  switch (t) {
    case Request: {
      const uint32_t status = Statuses[a1 & 31];
      const uint32_t ms = 1 + Below(b, status >= 500 ? 3000 : 40) * (1 + Below(b1, 4));
      return std::snprintf(p, n,
                           "%s request id=%016llx method=%s path=/api/v%u/%s/%u status=%u ms=%u",
                           status >= 500   ? "ERROR"
                           : status >= 400 ? "WARN"
                                           : "INFO",
                           static_cast<unsigned long long>(a ^ b), Methods[(a1 >> 5) & 7],
                           1 + ((a1 >> 8) & 1) + ((a1 >> 9) & 1), Resources[Below(b1, 12)],
                           Below(b >> 16, 100000), status, ms);
    }
    case Upstream:
      return std::snprintf(p, n, "WARN upstream %s timed out after %u ms peer=10.%u.%u.%u:%u",
                           Resources[Below(a, 12)], 1000 + 500 * (a1 & 7), (b1 >> 24) & 15,
                           (b1 >> 16) & 255, (b1 >> 8) & 255, 8000 + (b1 & 63));
    case Login:
      return std::snprintf(p, n, "%s login user=%s result=%s ip=10.%u.%u.%u session=%08x",
                           (a1 & 15) == 0 ? "WARN" : info, Users[Below(a, 16)],
                           (a1 & 15) == 0 ? "denied" : "ok", (b1 >> 24) & 15, (b1 >> 16) & 255,
                           (b1 >> 8) & 255, static_cast<uint32_t>(b));
    case Query:
      return std::snprintf(p, n, "%s query table=%s rows=%u ms=%u", info, Tables[a1 & 7],
                           Below(a, 5000), Below(b, 80));
    case SlowQuery:
      return std::snprintf(p, n, "WARN slow query table=%s ms=%u plan=%s rows=%u", Tables[a1 & 7],
                           500 + Below(a, 9500), (a1 >> 3) & 1 ? "seq scan" : "index scan",
                           Below(b, 2000000));
    case Cache:
      return std::snprintf(p, n, "%s cache %s key=%s:%u ttl=%u", info,
                           (a1 & 3) == 0 ? "miss" : "hit", Resources[Below(a, 12)],
                           Below(b, 1000000), 60 * (1 + (b1 & 15)));
    case Job:
      return std::snprintf(p, n, "%s job %s id=%u queue=%s state=%s attempts=%u ms=%u",
                           (a1 & 7) == 7 ? "ERROR" : info, Resources[Below(a, 12)],
                           Below(b, 10000000), Queues[(a1 >> 4) % 6], States[a1 & 7], 1 + (b1 & 3),
                           Below(b1 >> 2, 60000));
    case Gc:
      return std::snprintf(p, n, "DEBUG gc pause ms=%u heap=%uMB freed=%uMB", 1 + Below(a, 120),
                           256 + Below(b, 3840), Below(b1, 512));
    case Index:
      return std::snprintf(p, n, "%s indexed docs=%u shard=%u segment=%u ms=%u", info,
                           Below(a, 50000), a1 & 63, Below(b, 10000), Below(b1, 5000));
    case Mail:
      return std::snprintf(p, n, "%s delivered msg=%08x to=%s@example.org size=%u", info,
                           static_cast<uint32_t>(a), Users[a1 & 15], 500 + Below(b, 200000));
    case Flush:
      return std::snprintf(p, n, "%s flush series=%u points=%u ms=%u", info, Below(a, 20000),
                           Below(b, 1000000), Below(b1, 400));
    case Connection:
      return std::snprintf(p, n, "%s connection from 10.%u.%u.%u port %u closed after %u ms", info,
                           (a1 >> 24) & 15, (a1 >> 16) & 255, (a1 >> 8) & 255,
                           1024 + Below(a, 64000), Below(b, 120000));
    case Failure:
      return std::snprintf(p, n, "ERROR request failed code=E%04u err=\"%s\" retry=%u",
                           Below(a, 10000), Errors[Below(b, 6)], b1 & 7);
  }
  return 0;
}

// The clock of the first line: 2026-11-03T00:00:00.000Z.
const int64_t StartMs = DaysFromCivil(2026, 11, 3) * 86400000;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s SIZE_MIB OUTPUT [SEED]\n", argv[0]);
    return 2;
  }
  bench::SizeAndSeed args;
  if (!bench::ReadSizeAndSeed(argc, argv, args)) return 2;
  Rng rng{args.seed};
  const std::vector<Host> hosts = MakeHosts(rng);
  const std::vector<uint32_t> table = MakeHostTable(rng, hosts.size());
  int64_t clock = StartMs;

  return bench::WriteLines(argv[2], args.target, MaxLine, [&](char* p) -> long {
    const uint64_t r = rng.Next();
    const uint64_t r2 = rng.Next();
    // About 3 ms a line on average, now and then a quiet spell of up to a second.
    clock += (r >> 22 & 0x3FF) == 0 ? Below(r, 1000) : Below(r, 7);
    const Host& host = hosts[table[Below(r >> 32, static_cast<uint32_t>(table.size()))]];
    // Stamped some time before it is written: mostly a few ms, sometimes up to 0.8 s.
    const uint32_t delay = (r2 >> 29 & 7) == 0 ? Below(r2, 800) : Below(r2, 20);
    WriteTimestamp(clock + host.skew_ms - delay, p);
    const uint32_t service = r2 >> 32 & 1;
    const int head = std::snprintf(p + 24, MaxLine - 24, " %s %s[%u]: ", host.name.c_str(),
                                   host.role->services[service], host.pids[service]);
    const std::vector<Template>& templates = host.role->templates;
    // One line in sixty-four, whatever the role, reports a failed request.
    const Template t = (r2 >> 33 & 63) == 0
                           ? Failure
                           : templates[Below(r2 >> 32, static_cast<uint32_t>(templates.size()))];
    const size_t used = 24 + static_cast<size_t>(head);
    const int body = Message(t, rng, p + used, MaxLine - used);
    if (head <= 0 || body <= 0 || used + static_cast<size_t>(body) >= MaxLine) {
      std::fprintf(stderr, "line too long\n");
      return -1;
    }
    return static_cast<long>(used) + body;
  });
}
