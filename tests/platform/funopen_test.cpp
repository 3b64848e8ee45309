/*
 * Checks that platform_funopen wraps caller-supplied read, write and close functions in a stdio
 * FILE. In-memory strings stand at the far end, one taking writes in small pieces and one handing
 * out its text until none is left.
 */
#include "platform/funopen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Sink {
  std::string data;
  bool closed = false;
};

int sink_write(void* c, const char* buf, int n) {
  // Take at most 3 bytes per call: the adapter must loop.
  int take = n < 3 ? n : 3;
  static_cast<Sink*>(c)->data.append(buf, take);
  return take;
}
int sink_close(void* c) {
  static_cast<Sink*>(c)->closed = true;
  return 0;
}

struct Source {
  std::string data;
  size_t pos = 0;
};
int source_read(void* c, char* buf, int n) {
  auto* s = static_cast<Source*>(c);
  // At the end of the text this is 0, which stdio takes as end of file.
  size_t k = std::min<size_t>(n, s->data.size() - s->pos);
  s->data.copy(buf, k, s->pos);
  s->pos += k;
  return static_cast<int>(k);
}

TEST(Funopen, WritesAllBytesAndClosesOnce) {
  Sink sink;
  FILE* f = platform_funopen(&sink, nullptr, sink_write, sink_close);
  ASSERT_NE(f, nullptr);
  // With the tail this is 10003 bytes, at least 3335 calls of the sink.
  std::string text(10000, 'x');
  text += "end";
  ASSERT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
  // Closing flushes what stdio still buffers, so the data is compared only afterwards.
  EXPECT_EQ(fclose(f), 0);
  EXPECT_TRUE(sink.closed);
  EXPECT_EQ(sink.data, text);
}

TEST(Funopen, ReadsToEndAndRefusesWrites) {
  Source src{"hello archive", 0};
  FILE* f = platform_funopen(&src, source_read, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  EXPECT_EQ(fread(buf, 1, sizeof buf, f), 13u);
  EXPECT_TRUE(feof(f));
  EXPECT_EQ(std::string(buf), "hello archive");
  EXPECT_EQ(fputc('x', f), EOF);
  fclose(f);
}

}  // namespace
