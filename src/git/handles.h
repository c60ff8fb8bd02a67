// Owning wrappers for every libgit2 handle the application takes, and the one
// initialisation of libgit2. Only src/git includes this header (and git2.h).
#pragma once

#include <git2.h>

#include <memory>

namespace git {

// Initialises libgit2 once per process; every operation calls it first.
void ensure_libgit2();

template <class T, void (*Free)(T*)>
struct Releaser {
    void operator()(T* p) const {
        if (p) Free(p);
    }
};
template <class T, void (*Free)(T*)>
using Handle = std::unique_ptr<T, Releaser<T, Free>>;

using Repository = Handle<git_repository, git_repository_free>;
using Reference = Handle<git_reference, git_reference_free>;
using StatusList = Handle<git_status_list, git_status_list_free>;
using Index = Handle<git_index, git_index_free>;
using Tree = Handle<git_tree, git_tree_free>;
using Commit = Handle<git_commit, git_commit_free>;
using Object = Handle<git_object, git_object_free>;
using Signature = Handle<git_signature, git_signature_free>;
using BranchIterator = Handle<git_branch_iterator, git_branch_iterator_free>;
using Remote = Handle<git_remote, git_remote_free>;
using AnnotatedCommit = Handle<git_annotated_commit, git_annotated_commit_free>;
using Config = Handle<git_config, git_config_free>;

// A git_buf freed on scope exit.
struct Buf {
    git_buf buf = GIT_BUF_INIT;
    Buf() = default;
    Buf(const Buf&) = delete;
    Buf& operator=(const Buf&) = delete;
    ~Buf() { git_buf_dispose(&buf); }
};

// Takes a raw out-parameter into a handle: `git_x(out(h), ...)`. The handle holds
// the new pointer only once the full expression has ended, so never read `h` in the
// same expression that fills it.
template <class H>
class OutParam {
public:
    explicit OutParam(H& h) : h_(h) {}
    ~OutParam() { h_.reset(raw_); }
    operator typename H::pointer*() { return &raw_; }  // NOLINT implicit

private:
    H& h_;
    typename H::pointer raw_ = nullptr;
};
template <class H>
OutParam<H> out(H& h) {
    return OutParam<H>(h);
}

}  // namespace git
