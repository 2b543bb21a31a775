/*
 * Rations how often an open file's path is asked again.
 */
#include "platform/file_place.h"

bool stillAtPath(FilePlace& place, bool askNow) {
  if (place.replaced) return false;
  if (!place.known) return true;
  const long long now = placeClockMs();
  // Taken in even under askNow, so old reports force no later ask.
  const bool reported = placeChangesReported(place);
  if (!askNow && !reported && now - place.askedAt < kAskEveryMilliseconds) return true;
  place.askedAt = now;
  place.replaced = placeNamesAnother(place);
  return !place.replaced;
}
