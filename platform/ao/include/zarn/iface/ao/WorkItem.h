#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace zarn::iface::ao {

// A work item: a callable without arguments or result, owned by the item and
// moved, never copied. A callable of up to kInlineSize bytes whose move cannot
// throw is kept inside the item, so queuing it allocates nothing; a larger one
// is kept on the heap. Any void() callable converts to a work item, as a
// std::function would; an empty item (default or from nullptr) is false.
class WorkItem {
  public:
    static constexpr std::size_t kInlineSize = 40;

    WorkItem() noexcept = default;
    WorkItem(std::nullptr_t) noexcept {}

    template <class F, class D = std::decay_t<F>,
              class = std::enable_if_t<!std::is_same_v<D, WorkItem> && std::is_invocable_r_v<void, D&>>>
    WorkItem(F&& callable) {
        if constexpr (std::is_pointer_v<D> || isStdFunction<D>::value) {
            if (!callable) return;
        }
        if constexpr (fitsInline<D>) {
            ::new (static_cast<void*>(mStorage)) D(std::forward<F>(callable));
            mOps = &kInlineOps<D>;
        } else {
            *reinterpret_cast<D**>(mStorage) = new D(std::forward<F>(callable));
            mOps = &kHeapOps<D>;
        }
    }

    WorkItem(WorkItem&& other) noexcept { takeFrom(other); }
    WorkItem& operator=(WorkItem&& other) noexcept {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }
    WorkItem& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    WorkItem(const WorkItem&) = delete;
    WorkItem& operator=(const WorkItem&) = delete;

    ~WorkItem() { reset(); }

    explicit operator bool() const noexcept { return mOps != nullptr; }

    // Runs the callable; an empty item does nothing. Callable on a const item,
    // as a std::function is: the callable may still change its own state.
    void operator()() const {
        if (mOps) mOps->invoke(const_cast<unsigned char*>(mStorage));
    }

    // Destroys the callable and leaves the item empty.
    void reset() noexcept {
        if (const Ops* ops = std::exchange(mOps, nullptr)) ops->destroy(mStorage);
    }

  private:
    struct Ops {
        void (*invoke)(void* storage);
        // Moves the callable from one storage into another, leaving the first
        // destroyed.
        void (*relocate)(void* from, void* to) noexcept;
        void (*destroy)(void* storage) noexcept;
    };

    // An empty std::function or a null function pointer makes an empty item.
    template <class D>
    struct isStdFunction : std::false_type {};
    template <class S>
    struct isStdFunction<std::function<S>> : std::true_type {};

    template <class D>
    static constexpr bool fitsInline =
        sizeof(D) <= kInlineSize &&
        alignof(D) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<D>;

    template <class D>
    static constexpr Ops kInlineOps = {
        [](void* storage) { (*std::launder(static_cast<D*>(storage)))(); },
        [](void* from, void* to) noexcept {
            D* source = std::launder(static_cast<D*>(from));
            ::new (to) D(std::move(*source));
            source->~D();
        },
        [](void* storage) noexcept { std::launder(static_cast<D*>(storage))->~D(); },
    };

    template <class D>
    static constexpr Ops kHeapOps = {
        [](void* storage) { (**static_cast<D**>(storage))(); },
        [](void* from, void* to) noexcept { *static_cast<D**>(to) = *static_cast<D**>(from); },
        [](void* storage) noexcept { delete *static_cast<D**>(storage); },
    };

    void takeFrom(WorkItem& other) noexcept {
        if (other.mOps) {
            other.mOps->relocate(other.mStorage, mStorage);
            mOps = std::exchange(other.mOps, nullptr);
        }
    }

    alignas(std::max_align_t) unsigned char mStorage[kInlineSize];
    const Ops* mOps = nullptr;
};

}  // namespace zarn::iface::ao
