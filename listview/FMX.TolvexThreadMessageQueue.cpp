#include "listview/FMX.TolvexThreadMessageQueue.hpp"

namespace listview {

TTolvexItemCustom* TTolvexThreadMessageQueue::Pop() {
  // Add never queues a null, so null means the queue was empty.
  TTolvexItemCustom* item = TryPop();
  if (!item) throw rtl::EListError(u"Unbalanced stack or queue operation");
  return item;
}

}  // namespace listview
