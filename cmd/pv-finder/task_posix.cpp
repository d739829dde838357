/*
 * Runs a task's body on a pthread with the small stack. The body lives on the heap in
 * Task::Thread, so the pointer given to the new thread stays good until join has waited for the
 * thread and freed the structure.
 */
#include <pthread.h>

#include <system_error>

#include "task.h"

namespace pvf {
namespace {

void* runBody(void* argument) {
  (*static_cast<std::function<void()>*>(argument))();
  return nullptr;
}

// Owns a thread attribute object.
class Attributes {
 public:
  Attributes() { pthread_attr_init(&attributes_); }
  ~Attributes() { pthread_attr_destroy(&attributes_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_;
};

}  // namespace

struct Task::Thread {
  std::function<void()> body;
  pthread_t thread{};
};

Task::Task(std::function<void()> body) : thread_(std::make_unique<Thread>()) {
  thread_->body = std::move(body);
  Attributes attributes;
  pthread_attr_setstacksize(attributes.get(), kStackSize);
  const int error = pthread_create(&thread_->thread, attributes.get(), runBody, &thread_->body);
  // The destructor does not run after this throw, so nothing joins a thread that was never made.
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
}

Task::~Task() {
  join();
}

void Task::join() {
  // Empty after a first join, which lets the destructor follow an explicit one.
  if (!thread_) return;
  pthread_join(thread_->thread, nullptr);
  thread_.reset();
}

}  // namespace pvf
