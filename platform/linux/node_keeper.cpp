// The node kept open between commands, the close put off until the next
// open, and which hidraw calls are in use: switching them drops what was
// kept through the old ones.
#include "platform/linux/node_keeper.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "platform/linux/hidraw_io.h"

namespace keyurl_linux {
namespace {

struct KeptNode {
  int fd = -1;
  std::string path;
  const HidrawIo* io = nullptr;  // the calls that made fd, and must close it
  unsigned long long node = 0;   // io->node_id(fd); 0: unknown
  NodeFacts facts;
};

std::atomic<const HidrawIo*> current_io{nullptr};

std::mutex& KeeperMutex() {
  static std::mutex mutex;
  return mutex;
}

KeptNode& Kept() {
  static KeptNode kept;
  return kept;
}

// The descriptor whose close was put off, and the calls that must close it.
KeptNode& Deferred() {
  static KeptNode deferred;
  return deferred;
}

void DropLocked(KeptNode* kept) {
  if (kept->fd >= 0) kept->io->close(kept->fd);
  // Moved out, not assigned over: an empty path assigned to it would keep
  // the old path's block, and a dropped node is to hold nothing.
  KeptNode dropped = std::move(*kept);
  *kept = KeptNode{};
}

// Adds to kept what facts has and kept lacks. Keeping only saves time: with
// no memory for it, what is kept stays as it was.
void AddFacts(NodeFacts* kept, const NodeFacts& facts) {
  try {
    if (facts.have_descriptor && !kept->have_descriptor) {
      kept->descriptor = facts.descriptor;
      kept->lengths = facts.lengths;
      kept->have_descriptor = true;
    }
  } catch (const std::bad_alloc&) {
  }
  if (facts.have_attributes && !kept->have_attributes) {
    kept->vendor = facts.vendor;
    kept->product = facts.product;
    kept->version = facts.version;
    kept->have_attributes = true;
  }
}

}  // namespace

void KeepNode(int fd, const std::string& path, const NodeFacts& facts) {
  const HidrawIo& io = CurrentHidrawIo();
  std::lock_guard<std::mutex> guard(KeeperMutex());
  KeptNode& kept = Kept();
  if (kept.fd >= 0) {
    bool same = kept.io == &io && kept.path == path && !io.hung_up(kept.fd);
    // Facts are added only when fd is known to be the kept node's.
    if (same && kept.node != 0 && io.node_id(fd) == kept.node) AddFacts(&kept.facts, facts);
    if (same) return;
    DropLocked(&kept);
  }
  if (io.duplicate == nullptr) return;  // calls that cannot keep a node
  // Keeping only saves time: with no memory for the path, or no descriptor
  // to spare, nothing is kept, and commands still work, only slower.
  std::string kept_path;
  try {
    kept_path = path;
  } catch (const std::bad_alloc&) {
    return;
  }
  int copy = io.duplicate(fd);
  if (copy < 0) return;
  kept = KeptNode{copy, std::move(kept_path), &io, 0, NodeFacts{}};
  if (io.node_id != nullptr) kept.node = io.node_id(copy);
  if (kept.node != 0) AddFacts(&kept.facts, facts);
}

bool KeptNodeFacts(int fd, NodeFacts* facts) {
  const HidrawIo& io = CurrentHidrawIo();
  std::lock_guard<std::mutex> guard(KeeperMutex());
  const KeptNode& kept = Kept();
  if (kept.fd < 0 || kept.io != &io || kept.node == 0 || io.node_id(fd) != kept.node) return false;
  *facts = kept.facts;
  return true;
}

void ReleaseGoneNode() {
  std::lock_guard<std::mutex> guard(KeeperMutex());
  KeptNode& kept = Kept();
  if (kept.fd < 0) return;
  // Calls changed under it (tests): the descriptor is not theirs to ask.
  if (kept.io != &CurrentHidrawIo() || kept.io->hung_up(kept.fd)) DropLocked(&kept);
}

void CloseNodeLater(int fd) {
  const HidrawIo& io = CurrentHidrawIo();
  std::lock_guard<std::mutex> guard(KeeperMutex());
  if (io.duplicate == nullptr) {
    io.close(fd);
    return;
  }
  DropLocked(&Deferred());
  Deferred() = KeptNode{fd, std::string(), &io, 0, NodeFacts{}};
}

void CloseDeferredNode() {
  std::lock_guard<std::mutex> guard(KeeperMutex());
  DropLocked(&Deferred());
}

void ReleaseKeptNode() {
  std::lock_guard<std::mutex> guard(KeeperMutex());
  DropLocked(&Kept());
  DropLocked(&Deferred());
}

std::string KeptNodePath() {
  std::lock_guard<std::mutex> guard(KeeperMutex());
  return Kept().path;
}

void SetHidrawIo(const HidrawIo* io) {
  // A node kept open through the old calls is closed through them.
  ReleaseKeptNode();
  current_io.store(io);
}

const HidrawIo& CurrentHidrawIo() {
  const HidrawIo* io = current_io.load();
  return io != nullptr ? *io : KernelHidrawIo();
}

}  // namespace keyurl_linux
