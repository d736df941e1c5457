// A machine of several keys for keyurl-test-fake-keys: the test writes each
// key's sysfs entry (its IDs and serial number) and plugs it in by making its
// node, pulls it out by removing the node, and reads what the key holds
// after the command has exited.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

const std::string kFakeKeys = KEYURL_TEST_FAKE_KEYS_BIN;
// What FakeKeys::Stored says of a key whose memory holds no record.
const std::string kNoRecord = "(no record)";

class FakeKeys {
 public:
  FakeKeys() {
    tree.MakeDirectory("dev");
    tree.MakeDirectory("lock");
    tree.MakeDirectory("memory");
  }

  // The HID device behind hidrawN; serial empty: the key gives none.
  void Describe(int number, const std::string& serial) const {
    tree.Write("sys/class/hidraw/hidraw" + std::to_string(number) + "/device/uevent",
               "DRIVER=hid-generic\nHID_ID=0003:00003689:00008762\nHID_NAME=Key\n" +
                   (serial.empty() ? std::string() : "HID_UNIQ=" + serial + "\n") +
                   "HID_PHYS=usb-0000:00:14.0-" + std::to_string(number + 1) + "/input0\n");
  }
  // Plugs the key in: its node appears (mode 0660, or 0600 before udev has
  // given it its group), holding what says how the key behaves.
  void PlugIn(int number, const std::string& behaviour = "", mode_t mode = 0660) const {
    const std::string node = Node(number);
    const std::string temporary = tree.path() + "/node.tmp";
    {
      std::ofstream out(temporary);
      out << behaviour;
    }
    chmod(temporary.c_str(), mode);
    // Appears at once, whole, as a device node does.
    std::rename(temporary.c_str(), node.c_str());
  }
  void Add(int number, const std::string& serial, const std::string& behaviour = "") const {
    Describe(number, serial);
    PlugIn(number, behaviour);
  }
  void Pull(int number) const { unlink(Node(number).c_str()); }
  std::string Node(int number) const { return tree.path() + "/dev/hidraw" + std::to_string(number); }
  // As the command names it: the machine's path, without the tree.
  std::string Bus(int number) const {
    return "/sys/class/hidraw/hidraw" + std::to_string(number) + "/device";
  }
  // The web address the key's record holds; "(no record)" without one.
  std::string Stored(int number) const {
    std::ifstream in(tree.path() + "/memory/hidraw" + std::to_string(number), std::ios::binary);
    std::string memory((std::istreambuf_iterator<char>(in)), {});
    if (memory.size() < 176 || memory.compare(0, 8, "Kelmor6A") != 0 || memory[8] != 1)
      return kNoRecord;
    return memory.substr(10, static_cast<unsigned char>(memory[9]));
  }
  std::string LockFile() const { return tree.path() + "/lock/ex_sim.lock"; }

  RunSetup Setup(bool as_nobody = false) const {
    RunSetup setup;
    setup.env = {"LC_ALL=C.UTF-8", "KEYURL_SYSROOT=" + tree.path(),
                 "KEYURL_TEST_LOCK_DIR=" + tree.path() + "/lock"};
    setup.as_nobody = as_nobody;
    return setup;
  }
  RunResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), kFakeKeys);
    return RunProgram(args, Setup());
  }

  TempTree tree;
};

// The command running beside the test (watch), its output read as it comes.
class Running {
 public:
  Running(const FakeKeys& keys, std::vector<std::string> args) {
    out_ = dir_.path() + "/out";
    err_ = dir_.path() + "/err";
    args.insert(args.begin(), kFakeKeys);
    const RunSetup setup = keys.Setup();
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      for (const std::string& entry : setup.env) putenv(const_cast<char*>(entry.c_str()));
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Running() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Out() const { return Read(out_); }
  std::string Err() const { return Read(err_); }
  // Waits until standard output holds part `times` times; false after 20 s.
  bool WaitFor(const std::string& part, int times = 1) const {
    for (int i = 0; i < 2000; ++i) {
      const std::string out = Out();
      int seen = 0;
      for (std::size_t at = out.find(part); at != std::string::npos; at = out.find(part, at + 1)) ++seen;
      if (seen >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Signal(int number) const { kill(pid_, number); }
  // Exit status once the command has ended by itself (-1 after 20 s: then
  // it is killed).
  int Wait() {
    int status = 0;
    for (int i = 0; i < 2000; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  TempTree dir_;
  std::string out_, err_;
  pid_t pid_ = -1;
  bool done_ = false;
};
