// The steps of the send queue's sleep-and-wake handshake (CPacketQueue's
// WaitTake, Push and Wake), and of a push's link, at which a test can hold a
// thread while the other side runs. A lost wake-up needs a producer or a
// stop to land in a window a few instructions wide on the consumer's way to
// sleep; holding the threads at these steps plays each order of the
// handshake on purpose, so a wrong protocol fails every run instead of the
// run where the race happens to hit. The consumer also announces that it is
// about to take what is queued, where a test holds the send thread so that
// the packets sent meanwhile make one batch. Production code calls the hook
// only when one is installed. Tests install a hook before they start the
// threads that use the queue and remove it after joining them. Not part of
// the host's interface.
#pragma once

class CPacketQueue;

enum class QueueStep {
  // The consumer found nothing queued and no stop, and goes to sleep. It
  // holds no lock yet: its last look at the queue is still to come.
  kConsumerFoundEmpty,
  // The consumer holds the sleep section, is flagged asleep, and its last
  // look found nothing queued and no stop: next it sleeps. A waker that
  // comes now waits for the section until the consumer sleeps.
  kConsumerSleeping,
  // A push found the stack empty; next the producer decides whether to wake
  // the consumer.
  kProducerPushed,
  // A waker (a producer deciding, or a stop) is about to enter the sleep
  // section. Announced by the entry itself: a waker that does not take the
  // section never announces it.
  kWakerEntersSection,
  // A push has made its packet the last one and is about to link it behind
  // the one before: until then the consumer cannot take past that one.
  kProducerLinking,
  // The consumer found packets queued and no stop, and is about to take
  // them. A stop that comes while it is held here is seen before the take.
  kConsumerTaking,
};

// Called on the thread that reaches the step, with the queue it is in; null
// (the default): no hook, no call.
extern void (*g_queueStepHook)(const CPacketQueue* queue, QueueStep step);
