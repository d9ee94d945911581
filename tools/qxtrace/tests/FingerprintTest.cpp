// Statement fingerprints: what counts as the same statement.
#include <gtest/gtest.h>

#include "analysis/Fingerprint.h"
#include "analysis/FingerprintCache.h"
#include "analysis/StableHash.h"

namespace qxtrace {
namespace {

TEST(Fingerprint, ReplacesLiteralsAndFoldsBlanksAndCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT * FROM EMP WHERE ID = 42", "select * from emp where id = ?"},
      {"select *\n  from   emp\twhere id=42;", "select * from emp where id=?"},
      {"select * from emp where name = 'O''Brien' and x = N'abc'", "select * from emp where name = ? and x = ?"},
      {"update t set a = -5, b = 1.5e-3, c = .5, d = 0x1F", "update t set a = ?, b = ?, c = ?, d = ?"},
      {"select a - 1, a-1 from t", "select a - ?, a-? from t"},
      {"select * from t where id in (1, 2, 3)", "select * from t where id in (?+)"},
      {"select * from t where id IN ('a','b')", "select * from t where id in (?+)"},
      {"select * from t where id in (select id from u where v = 1)",
       "select * from t where id in (select id from u where v = ?)"},
      {"insert into t values (1, 'a'), (2, 'b'), (3, 'c')", "insert into t values (?+)"},
      {"insert into t (a, b) values (1, 'a')", "insert into t (a, b) values (?+)"},
      {"select t1.c2, \"Mixed Name\" from t1", "select t1.c2, \"Mixed Name\" from t1"},
      {"select coalesce( a , 0 ) from t", "select coalesce(a, ?) from t"},
      {"select 1 -- the answer\nfrom dual /* a comment */ where 1=1", "select ? from dual where ?=?"},
      {"select * from t where x = ? and y = :name", "select * from t where x = ? and y = :name"},
      {"SELECT ÄÖ FROM Tabelle WHERE Ort = 'Zürich'", "select ÄÖ from tabelle where ort = ?"},
  };
  for (const auto& [sql, want] : cases) {
    EXPECT_EQ(Fingerprint(sql), want) << sql;
  }
}

TEST(Fingerprint, RunsOfOneStatementWithOtherValuesMatch) {
  EXPECT_EQ(Fingerprint("insert into orders values (10, 1, 19.99)"),
            Fingerprint("INSERT INTO orders VALUES (11,2,250.00), (12, 1, 5.10)"));
  EXPECT_NE(Fingerprint("select a from t"), Fingerprint("select b from t"));
}

// The cache gives what fingerprinting gives, and holds a bounded number of
// bytes however many long distinct texts come: a log of megabyte statements
// that differ in a value kept every one of them before.
TEST(FingerprintCache, GivesTheFingerprintAndStaysBoundedInBytes) {
  FingerprintCache cache;
  const std::string columns = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "column_" + std::to_string(i) + ", ";
    return s;
  }();
  const std::pair<size_t, int> runs[] = {  // text length, distinct texts
      {30, 300}, {5000, 300}, {columns.size(), 80}, {FingerprintCache::kMaxBytes / 8, 3}};
  for (const auto& [length, count] : runs) {
    for (int id = 0; id < count; ++id) {
      std::string text = "select " + columns.substr(0, std::min(length, columns.size()));
      if (text.size() < length) text.append(length - text.size(), 'x');
      text += " from t where id = " + std::to_string(id);
      const FingerprintCache::Print& p = cache.Of(text);
      ASSERT_EQ(p.fingerprint, Fingerprint(text)) << length;
      ASSERT_EQ(p.hash, StableHash(p.fingerprint, 0)) << length;
      ASSERT_LE(cache.Bytes(), FingerprintCache::kMaxBytes) << length;
      // Asked again, the same answer (from the cache where it was kept).
      ASSERT_EQ(cache.Of(text).fingerprint, Fingerprint(text)) << length;
    }
  }
}

}  // namespace
}  // namespace qxtrace
