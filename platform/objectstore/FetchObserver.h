#pragma once

#include "platform/core/ObserverToken.h"

#include <functional>

namespace objectstore {

class ManagedObjectContext;
struct FetchRequest;

// Watches the queries contexts run: each fetch of objects, IDs, dictionaries
// or IDs with values, and each count, is reported once with its request,
// before it runs, on the context's thread, for as long as the token lives.
// Layers that cache fetched lists use it in their tests to show how many
// queries a walk costs.
using FetchObserver = std::function<void(const ManagedObjectContext& context, const FetchRequest& request)>;
ObserverToken addFetchObserver(FetchObserver observer);

} // namespace objectstore
