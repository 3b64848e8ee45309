// Many binder-like threads acquire and release random scenes while clients
// die under them. Afterwards no scene is on and, per scene, the module saw
// on and off strictly alternating. Meant to run under ThreadSanitizer too.
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "power_fixture.h"

namespace power_test {
namespace {

// Worker threads make random acquire and release calls on one shared service, each with a client
// drawn from a small pool, while a killer thread keeps swapping pool entries for new ones and
// declaring the old ones dead. Once both sides have joined, the remaining clients are declared
// dead too and the test waits for the notifications. Only then are the recorded module calls split
// by scene and checked, followed by the service's own dump of its requests.
constexpr int kThreads = 8;
constexpr int kOpsPerThread = 10000;
constexpr int kClients = 4;
constexpr int kMaxKills = 2000;

class Stress : public PowerService {};

TEST_F(Stress, ScenesEndOffWithEveryOnMatchedByOneOff) {
  sp<IPower> power = fetch();
  ASSERT_NE(power, nullptr);
  module.take_calls();

  std::mutex clients_lock;
  std::vector<sp<IBase>> clients;
  for (int i = 0; i < kClients; i++) clients.push_back(new IBase);
  // Returns a strong reference, so the object outlives its slot being swapped. The client may
  // still be declared dead before the worker's call reaches the service, which is the race wanted
  // here.
  auto pick = [&](std::mt19937& rng) {
    std::lock_guard<std::mutex> lock(clients_lock);
    return clients[rng() % kClients];
  };

  std::atomic<bool> stop{false};
  std::atomic<int> kills{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; t++) {
    workers.emplace_back([&, t] {
      std::mt19937 rng(1000 + t);
      for (int i = 0; i < kOpsPerThread; i++) {
        sp<IBase> client = pick(rng);
        int scene = 1 + static_cast<int>(rng() % 8);
        // Of five equally likely values, two acquire by id, two release by id, and the last splits
        // evenly between acquire and release by name.
        switch (rng() % 5) {
          case 0:
          case 1:
            power->acquirePowerHintBySceneId(client, "stress", scene);
            break;
          case 2:
          case 3:
            power->releasePowerHintBySceneId(client, scene);
            break;
          default:
            if (rng() % 2) {
              power->acquirePowerHintBySceneName(client, "named", "camera");
            } else {
              power->releasePowerHintBySceneName(client, "camera");
            }
        }
      }
    });
  }
  std::thread killer([&] {
    std::mt19937 rng(7);
    // Deaths spread over the whole run, not bunched at its start.
    for (int k = 0; k < kMaxKills && !stop; k++) {
      sp<IBase> replacement = new IBase;
      sp<IBase> victim;
      {
        std::lock_guard<std::mutex> lock(clients_lock);
        // After the swap, replacement holds the old client. It is declared dead outside the lock,
        // so workers can keep picking meanwhile.
        std::swap(clients[rng() % kClients], replacement);
        victim = replacement;
      }
      ::android::hardware::details::declareDead(victim);
      kills++;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (auto& w : workers) w.join();
  stop = true;
  // With the killer joined, clients can be read below without the lock.
  killer.join();
  // Every client still alive dies now: that must release everything.
  for (const auto& c : clients) ::android::hardware::details::declareDead(c);
  ASSERT_TRUE(::android::hardware::details::waitForDeathNotifications(30000));

  // Per scene: on, off, on, off ... and last off.
  std::map<std::string, std::vector<bool>> per_scene;
  for (const std::string& call : module.calls()) {
    if (call.rfind("power_hint(", 0) != 0) continue;
    size_t comma = call.find(", ");
    ASSERT_NE(comma, std::string::npos) << call;
    // The prefix is 11 characters long: "power_hint(5, &1)" has its comma at 12, giving scene "5"
    // and data "&1)".
    std::string scene = call.substr(11, comma - 11);
    std::string data = call.substr(comma + 2);
    ASSERT_TRUE(data == "&1)" || data == "NULL)") << call;
    per_scene[scene].push_back(data == "&1)");
  }
  ASSERT_FALSE(per_scene.empty());
  size_t switches = 0;
  for (const auto& s : per_scene) switches += s.second.size();
  printf("%d deaths, %zu scene switches over %zu scenes\n", kills.load(), switches,
         per_scene.size());
  for (const auto& s : per_scene) {
    SCOPED_TRACE("scene " + s.first);
    ASSERT_GE(s.second.size(), 2u);
    for (size_t i = 0; i < s.second.size(); i++) ASSERT_EQ(s.second[i], i % 2 == 0) << i;
    // Even positions are on, so an even count means the last switch was off.
    EXPECT_EQ(s.second.size() % 2, 0u);
  }
  LogCapture::clear();
  power->showPowerHintRequestMap();
  for (const auto& line : LogCapture::take())
    EXPECT_EQ(line.find("\thandle:"), std::string::npos) << line;
}

}  // namespace
}  // namespace power_test
