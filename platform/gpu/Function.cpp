/*
 * Builds the three kinds of shader function, each factory setting the type tag and the matching
 * body and leaving the other bodies empty. Bodies are not checked here; Device tests them when it
 * makes a pipeline state.
 */
#include "platform/gpu/Function.h"

namespace gpu {

std::shared_ptr<Function> Function::makeKernel(std::string name, KernelBody body, KernelReach reach) {
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<Function> f(new Function);
    f->name_ = std::move(name);
    f->type_ = FunctionType::kernel;
    f->kernel_ = std::move(body);
    f->reach_ = reach;
    return f;
}

std::shared_ptr<Function> Function::makeVertex(std::string name, VertexBody body) {
    std::shared_ptr<Function> f(new Function);
    f->name_ = std::move(name);
    f->type_ = FunctionType::vertex;
    f->vertex_ = std::move(body);
    return f;
}

std::shared_ptr<Function> Function::makeFragment(std::string name, FragmentBody body, FragmentPieces pieces,
                                                 FragmentTarget target) {
    std::shared_ptr<Function> f(new Function);
    f->name_ = std::move(name);
    f->type_ = FunctionType::fragment;
    f->fragment_ = std::move(body);
    f->pieces_ = pieces;
    f->target_ = target;
    return f;
}

std::shared_ptr<Function> Function::makeFragment(std::string name, FragmentBody body, FragmentBlockBody block,
                                                 FragmentTarget target) {
    // A block body implies pieces, because blocks are made of cut spans; takesPieces() is
    // therefore true for such a fragment.
    auto f = makeFragment(std::move(name), std::move(body), FragmentPieces::pieces, target);
    f->fragmentBlock_ = std::move(block);
    return f;
}

} // namespace gpu
