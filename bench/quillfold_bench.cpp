// Archive kernel throughput, each figure next to memcpy of the same bytes:
//   BM_memcpy/N            one memcpy of N bytes (the peer)
//   BM_add_u8, BM_consume_u8      1-byte values through add / inline consume
//   BM_add_leb, BM_consume_leb    ULEB128 values (1 to 5 bytes)
//   BM_add_delta, BM_decode_delta kind-4 deltas through the inline pattern
//   BM_write_qfd, BM_read_qfd     a whole archive table through "qfd"
// Bytes processed are the coded bytes, so MB/s compare directly.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>

#include <stdlib.h>

#include <random>
#include <vector>

#include "quillfold/kernel/quillfold.h"

namespace {

// Measures how fast the archive kernel adds, consumes and decodes stream bytes and writes or reads
// a whole archive, in coded bytes per second. Inputs come from fixed seeds or patterns, so runs
// can be compared. The adding benchmarks build a stream under the clock and free it with the clock
// paused; the consuming ones refill a stream with the clock paused and drain it under the clock.
// The archive benchmarks share big_archive and use stdio on memory buffers, so no disk is
// involved.
constexpr size_t kValueBytes = 8u << 20;   // coded bytes per value run
constexpr size_t kTableBytes = 64u << 20;  // stream bytes of the archive table

// Reads next before freeing the page that holds it, then resets the stream to empty, so count is
// zero again and a second call finds nothing to free.
void release(quillfold_stream* s) {
  for (quillfold_page* p = s->head; p;) {
    quillfold_page* n = p->next;
    free_page(p);
    p = n;
  }
  *s = quillfold_stream{};
}

std::vector<uint32_t> leb_values() {
  std::mt19937 rng(1);
  std::vector<uint32_t> v;
  size_t bytes = 0;
  while (bytes < kValueBytes) {
    // A shift of 25 leaves at most 7 bits, thus one byte, while an unshifted value of 2^28 or more
    // takes five.
    uint32_t x = rng() >> (rng() % 32);  // all LEB lengths
    v.push_back(x);
    // Mirrors the ULEB128 length rule, 7 payload bits per byte: 127 counts 1, 128 counts 2. The
    // loop can pass kValueBytes by at most 4 bytes, so the users of these values take the real
    // size from the stream.
    bytes += x < (1u << 7) ? 1 : x < (1u << 14) ? 2 : x < (1u << 21) ? 3 : x < (1u << 28) ? 4 : 5;
  }
  return v;
}

void BM_memcpy(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> a(n, 1), b(n);
  for (auto _ : state) {
    memcpy(b.data(), a.data(), n);
    // Without these two calls the compiler could see that b is never read and drop the copy.
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_memcpy)->Arg(kValueBytes)->Arg(kTableBytes);

void BM_add_u8(benchmark::State& state) {
  for (auto _ : state) {
    quillfold_stream s{};
    for (size_t i = 0; i < kValueBytes; ++i) {
      uint8_t b = static_cast<uint8_t>(i);
      quillfold_stream_add(&s, &b, 1);
    }
    benchmark::DoNotOptimize(s.count);
    state.PauseTiming();
    release(&s);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kValueBytes));
}
BENCHMARK(BM_add_u8);

void BM_consume_u8(benchmark::State& state) {
  std::vector<uint8_t> data(kValueBytes, 3);
  for (auto _ : state) {
    state.PauseTiming();
    quillfold_stream s{};
    quillfold_stream_add(&s, data.data(), static_cast<int64_t>(data.size()));
    state.ResumeTiming();
    uint32_t sum = 0;
    for (size_t i = 0; i < kValueBytes; ++i) {
      uint8_t b;
      quillfold_stream_consume(&s, &b, 1);
      sum += b;
    }
    benchmark::DoNotOptimize(sum);
    release(&s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kValueBytes));
}
BENCHMARK(BM_consume_u8);

void BM_add_leb(benchmark::State& state) {
  std::vector<uint32_t> values = leb_values();
  size_t bytes = 0;
  for (auto _ : state) {
    quillfold_stream s{};
    for (uint32_t v : values) stream_add_uleb128(&s, v);
    // Must be read before release, which sets count back to zero.
    bytes = s.count;
    state.PauseTiming();
    release(&s);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_add_leb);

void BM_consume_leb(benchmark::State& state) {
  std::vector<uint32_t> values = leb_values();
  quillfold_stream proto{};
  for (uint32_t v : values) stream_add_uleb128(&proto, v);
  std::vector<uint8_t> coded(proto.count);
  // Draining the encoded stream into one flat vector lets each iteration refill its stream with a
  // single add instead of encoding again.
  quillfold_stream_consume(&proto, coded.data(), proto.count);
  release(&proto);
  for (auto _ : state) {
    state.PauseTiming();
    quillfold_stream s{};
    quillfold_stream_add(&s, coded.data(), static_cast<int64_t>(coded.size()));
    state.ResumeTiming();
    uint32_t sum = 0;
    for (size_t i = 0; i < values.size(); ++i) sum += stream_consume_uleb128(&s);
    benchmark::DoNotOptimize(sum);
    release(&s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * coded.size()));
}
BENCHMARK(BM_consume_leb);

uint64_t word(const uint8_t b[8]) {
  uint64_t v;
  memcpy(&v, b, 8);  // little-endian host
  return v;
}

std::vector<uint64_t> delta_values() {
  std::mt19937 rng(2);
  std::vector<uint64_t> v;
  uint64_t x = 0;
  // Steps of 0 to 299 keep the sequence from ever falling; in SLEB128 a step up to 63 fits one
  // byte and a larger one here needs two.
  for (size_t i = 0; i < kValueBytes / 2; ++i) v.push_back(x += rng() % 300);
  return v;
}

void BM_add_delta(benchmark::State& state) {
  std::vector<uint64_t> values = delta_values();
  size_t bytes = 0;
  for (auto _ : state) {
    quillfold_stream s{};
    // The encoder carries state from value to value, so each iteration starts a fresh one; a
    // reused one would make the first delta depend on the last value of the iteration before.
    quillfold_delta_encoder e;
    create_delta_encoder(QUILLFOLD_DELTA_SLEB128, &e);
    for (uint64_t v : values) {
      uint8_t out[8];
      delta_encode(out, &e, v);
      // The encoder works in an eight-byte buffer; get_delta_byte_size tells from that word how
      // many leading bytes belong to the value, and only those enter the stream.
      quillfold_stream_add(&s, out, get_delta_byte_size(&e, word(out)));
    }
    bytes = s.count;
    state.PauseTiming();
    release(&s);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_add_delta);

void BM_decode_delta(benchmark::State& state) {
  std::vector<uint64_t> values = delta_values();
  quillfold_stream proto{};
  quillfold_delta_encoder e;
  create_delta_encoder(QUILLFOLD_DELTA_SLEB128, &e);
  for (uint64_t v : values) {
    uint8_t out[8];
    delta_encode(out, &e, v);
    quillfold_stream_add(&proto, out, get_delta_byte_size(&e, word(out)));
  }
  std::vector<uint8_t> coded(proto.count);
  quillfold_stream_consume(&proto, coded.data(), proto.count);
  release(&proto);
  for (auto _ : state) {
    state.PauseTiming();
    quillfold_stream s{};
    quillfold_stream_add(&s, coded.data(), static_cast<int64_t>(coded.size()));
    quillfold_delta_encoder d;
    create_delta_encoder(QUILLFOLD_DELTA_SLEB128, &d);
    state.ResumeTiming();
    int64_t last = 0;
    for (size_t i = 0; i < values.size(); ++i) last = quillfold_stream_delta_decode(&s, &d);
    benchmark::DoNotOptimize(last);
    release(&s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * coded.size()));
}
BENCHMARK(BM_decode_delta);

// An archive whose table spreads kTableBytes over 64 streams, as a driver's
// output would.
quillfold_archive* big_archive() {
  auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
  std::vector<uint8_t> chunk(kTableBytes / 64);
  std::mt19937 rng(3);
  for (auto& b : chunk) b = static_cast<uint8_t>(rng());
  // Adds 64 chunks of 1 MiB; the stride of 33 picks slots 0, 33, 66 up to 2079, so the table must
  // hold at least 2080 slots.
  for (uint32_t i = 0; i < 64; ++i)
    quillfold_stream_add(a->streams->slots[i * 33], chunk.data(), static_cast<int64_t>(chunk.size()));
  return a;
}

void BM_write_qfd(benchmark::State& state) {
  quillfold_archive* a = big_archive();
  std::vector<uint8_t> out(kTableBytes + (1 << 20));
  for (auto _ : state) {
    FILE* f = fmemopen(out.data(), out.size(), "wb");
    setvbuf(f, nullptr, _IOFBF, 1 << 16);
    if (quillfold_archive_write(a, f, "qfd") != 0) state.SkipWithError("write failed");
    fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTableBytes));
  quillfold_archive_destroy(a);
}
BENCHMARK(BM_write_qfd)->Unit(benchmark::kMillisecond);

void BM_read_qfd(benchmark::State& state) {
  quillfold_archive* a = big_archive();
  std::vector<uint8_t> bytes(kTableBytes + (1 << 20));
  FILE* w = fmemopen(bytes.data(), bytes.size(), "wb");
  quillfold_archive_write(a, w, "qfd");
  // The length written, taken before fclose, bounds the read buffer below, so the reader meets end
  // of file where the archive ends and not in the unused tail.
  long size = ftell(w);
  fclose(w);
  quillfold_archive_destroy(a);
  for (auto _ : state) {
    FILE* f = fmemopen(bytes.data(), static_cast<size_t>(size), "rb");
    // One value holds either an error or the archive pointer, so it is cast only after
    // quillfold_is_error has ruled an error out.
    quillfold_result r = quillfold_archive_create_from_file(f, "qfd");
    fclose(f);
    if (quillfold_is_error(r)) state.SkipWithError("read failed");
    else quillfold_archive_destroy(reinterpret_cast<quillfold_archive*>(r));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTableBytes));
}
BENCHMARK(BM_read_qfd)->Unit(benchmark::kMillisecond);

}  // namespace

// memcpy, the peer, runs on warm memory; so does the kernel here: without
// this, glibc hands the freed pages of each read back to the system and the
// next iteration pays page faults and zeroing (BM_read_qfd then measures the
// system's first touch, about 5x slower). Run with QUILLFOLD_BENCH_COLD=1
// to see that figure.
int main(int argc, char** argv) {
  // Only presence counts: any value, even 0, leaves the malloc defaults in place. The thresholds
  // are set before any benchmark body allocates.
  if (!getenv("QUILLFOLD_BENCH_COLD")) {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
