// Throughput of one client sending 10^7 symbols to a server over loopback,
// against a plain loopback copy of the same bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "stream/client.hpp"
#include "stream/server.hpp"

namespace {

constexpr std::size_t symbol_count = 10'000'000;
// Marks the end of the stream: it appears only as the last symbol.
constexpr std::uint32_t sentinel = 4'000'000'000u;

// The texts a client sends: 10^7 symbols from 0..255 (fixed seed) in pieces of
// about 64 KiB, each piece whole numbers; send() adds the blank after each.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> texts = [] {
    std::mt19937 gen(7);
    std::uniform_int_distribution<std::uint32_t> draw(0, 255);
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i + 1 < symbol_count; ++i) {
      if (out.back().size() > (1u << 16)) out.emplace_back();
      if (!out.back().empty()) out.back() += ' ';
      out.back() += std::to_string(draw(gen));
    }
    out.back() += ' ' + std::to_string(sentinel);
    return out;
  }();
  return texts;
}

std::size_t wire_bytes() {
  std::size_t n = 0;
  for (const auto& p : pieces()) n += p.size() + 1;
  return n;
}

// Runs the server in a scratch directory: it writes its "log" there.
struct scratch_cwd {
  scratch_cwd() : old(std::filesystem::current_path()) {
    dir = std::filesystem::temp_directory_path() / ("symdyn_stream_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
  }
  ~scratch_cwd() {
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path old, dir;
};

void BM_server_receives(benchmark::State& state) {
  scratch_cwd cwd;
  const auto& texts = pieces();
  for (auto _ : state) {
    server_ s(0, 1 << 20, listen_on::loopback, false);
    {
      client_ c(s.bound_port(), "127.0.0.1");
      for (const auto& t : texts) c.send(t);
    }
    // Done once the last symbol is in the list (bounded: 60 s).
    for (int i = 0; i < 600000; ++i) {
      {
        boost::unique_lock<boost::mutex> lock(s.list_mutex);
        if (!s.data().empty() && s.data().back().value == sentinel) break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * symbol_count));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire_bytes()));
}

// The floor: the same bytes written by one socket and read by another with
// reads of state.range(0) bytes, nothing else done with them.
void BM_plain_loopback_copy(benchmark::State& state) {
  const auto& texts = pieces();
  const std::size_t read_size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    ::listen(listener, 5);
    std::size_t received = 0;
    std::thread reader([&] {
      const int fd = ::accept(listener, nullptr, nullptr);
      std::vector<char> buffer(read_size);
      for (ssize_t n; (n = ::recv(fd, buffer.data(), read_size, 0)) > 0;) received += static_cast<std::size_t>(n);
      ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::string wire;
    for (const auto& t : texts) {
      wire.assign(t);
      wire += ' ';
      for (std::size_t done = 0; done < wire.size();)
        done += static_cast<std::size_t>(::send(fd, wire.data() + done, wire.size() - done, 0));
    }
    ::close(fd);
    reader.join();
    ::close(listener);
    benchmark::DoNotOptimize(received);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * symbol_count));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire_bytes()));
}

BENCHMARK(BM_server_receives)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_plain_loopback_copy)->Arg(4098)->Arg(1 << 16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
