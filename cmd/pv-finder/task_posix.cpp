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

Task::Task(std::function<void()> body)
    : body_(std::make_unique<std::function<void()>>(std::move(body))) {
  Attributes attributes;
  pthread_attr_setstacksize(attributes.get(), kStackSize);
  const int error = pthread_create(&thread_, attributes.get(), runBody, body_.get());
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
  joinable_ = true;
}

Task::~Task() {
  join();
}

void Task::join() {
  if (!joinable_) return;
  pthread_join(thread_, nullptr);
  joinable_ = false;
}

}  // namespace pvf
