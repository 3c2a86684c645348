// A command group from the daemon, command by command and target by target,
// turned into the virtual operations of the classes and resources it names,
// each with its response object; whatever the operation does, every target of
// every command gets exactly one response, up to the command at which it is
// answered as served on another node.
#include <cstring>
#include <memory>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_internal.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "proto/rm_stream/command_group.h"
#include "proto/rm_stream/responses.h"

namespace norq_rmf2v {

namespace {

// Owns one error for a scope, so that the early exits and switch branches which use it need no
// release of their own.
struct ErrorHolder {
  cu_error_t* e = nullptr;
  explicit ErrorHolder(cu_error_t* x) : e(x) {}
  ~ErrorHolder() { cu_rel_error_1(e); }
};

// Decoded attribute values that are freed when the scope ends.
struct Decoded {
  std::vector<rm_attribute_value> v;
  ~Decoded() {
    for (auto& a : v) rmp::free_value(a.rm_data_type, a.rm_value);
  }
};

// An optional structured-data argument. Only KZ_SD_PTR is ever decoded, so only that type is
// freed; v starts zeroed, so a decode that fails without setting the pointer leaves the destructor
// nothing to free.
struct DecodedArg {
  kz_value_t v{};
  std::uint32_t type = KZ_NONE;
  ~DecodedArg() {
    if (type == KZ_SD_PTR && v.ptr) rmp::free_value(type, v);
  }
  // Null stands for "no options given", which is how the operations receive an argument of another
  // type.
  kz_structured_data_t* sd() { return type == KZ_SD_PTR ? v.ptr_sd : nullptr; }
};

// Stops at the first bad value. The values decoded before it are already in out, whose destructor
// frees them, so a caller can simply return on false. The failing value itself is not added.
bool decode_values(const std::vector<rmp::ValueEntry>& in, const rmp::View& area, Decoded* out) {
  for (auto& e : in) {
    rm_attribute_value a{e.id, static_cast<kz_data_type_t>(e.type), {}};
    if (e.type == KZ_NONE) {
      // A value without a type has nothing to decode: its raw slot bits are passed along.
      a.rm_value.val_uint64 = e.slot.bits;
    } else if (!rmp::type_is_value(e.type) || !rmp::decode_value(area, e.type, e.slot, &a.rm_value)) {
      return false;
    }
    out->v.push_back(a);
  }
  return true;
}

// The type is stored before decoding because both sd() and the destructor go by it. An argument of
// another type counts as absent, not as malformed.
bool decode_arg(const rmp::ArgValue& arg, const rmp::View& area, DecodedArg* out) {
  out->type = arg.type;
  if (arg.type != KZ_SD_PTR) return true;  // no options given
  return rmp::decode_value(area, arg.type, arg.slot, &out->v);
}

// Picks the messages locale, the third offset: length takes bytes 0 to 3, version and spare 4 to
// 7, collate 8 to 11, ctype 12 to 15, messages 16 to 19. Hence the check for 20 bytes and the read
// at 16. A short block, no text or an empty text gives "C".
std::string locale_of(const rmp::View& shared) {
  // {u32 length, u8 version, 3 spare, u32 offsets of collate, ctype, messages, ...}
  if (!shared.has(0, 20)) return "C";
  std::uint32_t off = shared.u32(16);
  const char* t = shared.text(off);
  return t && *t ? t : "C";
}

// Call it only from inside a catch block: the bare throw raises the exception being handled again
// to sort it by type, and without one the process would terminate. The caller releases the error
// it returns.
cu_error_t* map_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return norq_rmf::RMMapExceptionToError(e);
  } catch (...) {
    return norq_rmf::RMPkgCommonError(RM_CERR_INTERNAL, "request");
  }
}

// Runs an operation with its response; an exception that leaves it becomes the
// response's error, and a response it left open is ended (a fault).
template <class R, class F>
void serve(R& rsp, F&& f) {
  try {
    f();
  } catch (...) {
    // Built inside the handler, while the exception is still current. The holder releases the
    // error once failOpen() has used it.
    ErrorHolder e(map_current_exception());
    rsp.failOpen(e.e);
  }
  // Also reached after a redirect, since the return in the callers' lambdas leaves only the lambda
  // and not serve().
  rsp.endIfOpen();
}

// Serves one command group for one connection generation. Class lookups, tags and outgoing
// messages all carry gen_, so work from an old connection does not mix with the bindings of a
// newer one.
class Dispatcher {
 public:
  Dispatcher(RMRmcp* rmcp, std::uint64_t gen) : rmcp_(rmcp), gen_(gen) {}
  void run(const rmp::View& msg) {
    rmp::CommandGroup g;
    if (!rmp::read_command_group(msg, &g)) {
      rm_trace(1, "a malformed command group from the daemon: connection dropped");
      rmcp_->dropConnection(gen_, "a malformed command group");
      return;
    }
    std::string locale = locale_of(g.shared);
    rmp::ClientIdentity who;
    rmp::IdentityRead got = rmp::read_client_identity(msg, &who);
    if (got == rmp::IdentityRead::kMalformed)
      rm_trace(1, "a malformed client identity in a command group (block %u): served without one", g.block_index);
    // A target answered as served on another node has its answer for the
    // whole group: the daemon follows it there (or tells its client) with the
    // later commands, and counts their answers for it out. One more answer
    // for it would meet a command the daemon holds complete and be refused.
    std::vector<bool> moved(g.targets.size(), false);
    // Commands form the outer loop, so each command is finished for all its targets before the
    // next begins. A later command can therefore rely on what an earlier one did, such as a bind.
    for (std::uint32_t i = 0; i < g.commands.size(); ++i) {
      for (std::size_t ti = 0; ti < g.targets.size(); ++ti) {
        const rmp::Target& t = g.targets[ti];
        // A target takes part from the command whose index is its slot. In a group of four
        // commands, a target with slot 2 is skipped for commands 0 and 1 and served for 2 and 3;
        // if 2 redirects it, 3 is skipped as well.
        if (t.slot > i || moved[ti]) continue;
        bool redirected = false;
        RMRequestContext ctx;
        // The context gets the address of this local, which is read back into moved[ti] once one()
        // has returned. Both the flag and the context are new for each pair of command and target,
        // so ids and handles do not carry over.
        ctx.redirected = &redirected;
        ctx.rmcp = rmcp_;
        ctx.generation = gen_;
        ctx.locale = locale;
        ctx.has_identity = got == rmp::IdentityRead::kOk;
        if (ctx.has_identity) ctx.identity = who;
        ctx.header.code = rmp::command_code(g.commands[i]);
        ctx.header.block_index = g.block_index;
        ctx.header.block_seq = g.block_seq;
        ctx.header.command_index = i;
        ctx.header.target_kind = t.kind;
        ctx.header.target = t.value;
        one(g.commands[i], t, ctx);
        // Gives back the reservation that one() took through reserveByTag(). It is done here
        // because one() has many returns; ctx.rcp is set only when a reservation succeeded.
        if (ctx.rcp) ctx.rcp->unreserve();
        moved[ti] = redirected;
      }
    }
  }

 private:
  // Both generation and id must match: a class bound over an earlier connection is not found until
  // the daemon binds it again on this one. Null when there is no match.
  RMRccp* classById(std::uint16_t id) {
    for (RMRccp* c : rmcp_->getClasses())
      if (c->boundGeneration() == gen_ && c->getResourceClassId() == id) return c;
    return nullptr;
  }

  // The answer to a command whose target is unknown or whose body is malformed.
  void refuse(const rmp::View& cmd, RMRequestContext& ctx, int number) {
    ErrorHolder e(norq_rmf::RMPkgCommonError(number, "request"));
    std::uint16_t code = ctx.header.code;
    switch (code) {
      case rmp::kCmdGetAttrValue: case rmp::kCmdEnablePattrNot: case rmp::kCmdStartMonitor: {
        if (code == rmp::kCmdStartMonitor) {
          std::vector<rmp::MonitorItem> items;
          // The result is not checked: the body may be the very thing that is malformed, and the
          // refusal goes out with whatever ids could be read.
          rmp::read_start_monitor(cmd, &items);
          for (auto& it : items) ctx.ids.push_back(it.id);
        } else {
          rmp::read_id_list(cmd, &ctx.ids);
        }
        RMAttributeValueResponse r(ctx);
        r.failOpen(e.e);
        break;
      }
      case rmp::kCmdSetAttrValue: case rmp::kCmdDisablePattrNot: case rmp::kCmdStopMonitor: {
        if (code == rmp::kCmdSetAttrValue) {
          rmp::SetCmd s;
          if (rmp::read_set(cmd, &s))
            for (auto& v : s.values) ctx.ids.push_back(v.id);
        } else if (code == rmp::kCmdStopMonitor) {
          rmp::read_stop_monitor(cmd, &ctx.ids);
        } else {
          rmp::read_id_list(cmd, &ctx.ids);
        }
        RMAttributeIdResponse r(ctx);
        r.failOpen(e.e);
        break;
      }
      case rmp::kCmdEnumRsrc: case rmp::kCmdEnumSelectRsrc: case rmp::kCmdStartMonitorMatch: {
        RMEnumResourcesResponse r(ctx);
        r.failOpen(e.e);
        break;
      }
      case rmp::kCmdValidateHandles: {
        rmp::read_validate_handles(cmd, &ctx.handles);
        RMValidateResourceHandlesResponse r(ctx);
        r.failOpen(e.e);
        break;
      }
      case rmp::kCmdDefineRsrc: {
        RMDefineResourceResponse r(ctx);
        r.failOpen(e.e);
        break;
      }
      case rmp::kCmdUndefineRsrc: {
        rmp::UndefineCmd u;
        if (rmp::read_undefine(cmd, &u)) ctx.handles.push_back(u.handle);
        RMUndefineResourcesResponse r(ctx);
        r.failOpen(e.e);
        break;
      }
      case rmp::kCmdInvokeAction: {
        RMActionResponse r(ctx);
        r.failOpen(e.e);
        break;
      }
      case rmp::kCmdRefreshConfig: case rmp::kCmdOnline: case rmp::kCmdOffline: case rmp::kCmdReset:
      case rmp::kCmdStopMonitorMatch: {
        RMSimpleResponse r(ctx);
        r.failOpen(e.e);
        break;
      }
      case rmp::kCmdBindRcp: {
        std::vector<rmp::BindRcpEntry> in;
        rmp::read_bind_rcp(cmd, &in);
        std::vector<rmp::BindRcpOut> out;
        // Every handle gets its own entry with the same error. The handle and ref are echoed back,
        // and the tag keeps its default because nothing was bound.
        for (auto& b : in) {
          rmp::BindRcpOut o;
          o.handle = b.handle;
          o.ref = b.ref;
          o.error = rm_error_area(e.e);
          out.push_back(o);
        }
        send(rmp::make_bind_rcp_rsp(last(ctx), out));
        break;
      }
      case rmp::kCmdUnbindRcp: {
        std::vector<std::uint32_t> idx;
        rmp::read_unbind_rcp(cmd, &idx);
        std::vector<rmp::IndexOut> out;
        // The indexes are echoed without an error, so an unbind for a class that is not bound here
        // still reads as done.
        for (auto i : idx) {
          rmp::IndexOut o;
          o.id = i;
          out.push_back(o);
        }
        send(rmp::make_index_rsp(last(ctx), out));
        break;
      }
      default:
        // Codes the daemon never sends have no answer it would accept.
        rm_trace(1, "command 0x%04x from the daemon not served", code);
        break;
    }
  }

  // Header for answers that are built whole and sent as one message, without a response object:
  // the command's own header, marked as the last part.
  rmp::ResponseHeader last(const RMRequestContext& ctx) {
    rmp::ResponseHeader h = ctx.header;
    h.flags = rmp::kRspLast;
    return h;
  }
  // The message goes out under the generation the group came from; if that connection has since
  // been replaced, it is dropped instead of reaching the new one.
  void send(rmp::Bytes b) { rmcp_->sendMessage(gen_, std::move(b)); }

  // Binds each class id the daemon names, creating the class object if it does not exist yet.
  // errors runs parallel to ids: for two ids of which the second is unknown, errors[0] comes from
  // a null error and errors[1] holds the failure. Each pass must therefore add exactly one entry,
  // whatever goes wrong in it.
  void bindClasses(const rmp::View& cmd, RMRequestContext& ctx) {
    std::vector<std::uint16_t> ids;
    if (!rmp::read_bind_rccp(cmd, &ids)) {
      rm_trace(1, "a malformed class bind from the daemon");
      send(rmp::make_bind_rccp_rsp(last(ctx), {}, {}));
      return;
    }
    std::vector<rmp::ErrorArea> errors;
    for (std::uint16_t id : ids) {
      std::string name = rmcp_->classNameOf(id);
      cu_error_t* err = nullptr;
      RMRccp* c = nullptr;
      if (name.empty()) {
        err = norq_rmf::RMPkgCommonError(RM_CERR_CLASS_UNKNOWN, "bindRCCP");
      } else if (!(c = rmcp_->findRccpByName(name.c_str()))) {
        try {
          c = rmcp_->createRCCP(name.c_str(), &err);
        } catch (...) {
          // Releases an error that createRCCP() may have set before it threw, since err is
          // overwritten next.
          cu_rel_error_1(err);
          err = map_current_exception();
          // An exception that yields no error number, or just the general internal one, is
          // reported as 0x18001; a more specific number is kept.
          if (err && (err->cu_error_id == 0 || err->cu_error_id == RM_CERR_INTERNAL)) err->cu_error_id = 0x18001;
          c = nullptr;
        }
        // A creation that returns null without giving a reason still has to produce an error, or
        // the daemon would take the class as bound.
        if (!c && !err) err = norq_rmf::RMPkgCommonError(RM_CERR_CLASS_UNKNOWN, "createRCCP");
      }
      if (c) {
        int rc = 0;
        try {
          rc = rmcp_->bindRCCP(c);
        } catch (...) {
          rc = -1;
        }
        if (rc) {
          err = norq_rmf::RMPkgCommonError(RM_CERR_CLASS_UNKNOWN, "bindRCCP");
        } else {
          // From here on classById() finds the class for this generation. An exception while
          // loading resources does not undo the bind; one() calls loadResources() again before
          // each later command for the class.
          c->setBound(gen_, id);
          try {
            c->loadResources();
          } catch (...) {
          }
        }
      }
      if (err) rm_trace(1, "class %u (%s) is not served", id, name.c_str());
      errors.push_back(rm_error_area(err));
      cu_rel_error_1(err);
    }
    send(rmp::make_bind_rccp_rsp(last(ctx), ids, errors));
  }

  // Answers each handle on its own: one that cannot be bound carries an error while the others
  // still get their tags. An exception from bindRCP() counts as a failure of that handle only.
  void bindResources(const rmp::View& cmd, RMRequestContext& ctx, RMRccp* c) {
    std::vector<rmp::BindRcpEntry> in;
    if (!rmp::read_bind_rcp(cmd, &in)) return refuse(cmd, ctx, RM_CERR_BAD_VALUE);
    std::vector<rmp::BindRcpOut> out;
    for (auto& b : in) {
      rmp::BindRcpOut o;
      o.handle = b.handle;
      o.ref = b.ref;
      cu_error_t* err = nullptr;
      RMRcp* r = nullptr;
      try {
        r = c->bindRCP(&b.handle, &err);
      } catch (...) {
        cu_rel_error_1(err);
        err = map_current_exception();
        r = nullptr;
      }
      if (r) {
        // The tag joins the class id with an index valid for this generation. The daemon sends it
        // back as the target value, and one() splits it again with tag_class() and tag_index().
        o.tag = rmp::make_tag(c->getResourceClassId(), c->tagFor(r, gen_));
      } else {
        // Null without a reason becomes "no resource", so that an entry without a tag always
        // carries an error.
        if (!err) err = norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, "bindRCP");
        o.error = rm_error_area(err);
      }
      cu_rel_error_1(err);
      out.push_back(o);
    }
    send(rmp::make_bind_rcp_rsp(last(ctx), out));
  }

  // An unbind is always answered as done: exceptions from unbindRCP() are swallowed, and the tag
  // is released either way, because the daemon no longer uses the index.
  void unbindResources(const rmp::View& cmd, RMRequestContext& ctx, RMRccp* c) {
    std::vector<std::uint32_t> idx;
    if (!rmp::read_unbind_rcp(cmd, &idx)) return refuse(cmd, ctx, RM_CERR_BAD_VALUE);
    std::vector<rmp::IndexOut> out;
    for (std::uint32_t i : idx) {
      rmp::IndexOut o;
      o.id = i;
      if (RMRcp* r = c->reserveByTag(i, gen_)) {
        try {
          c->unbindRCP(r);
        } catch (...) {
        }
        // The tag goes first and the reservation last, so the resource stays reserved until
        // nothing here refers to it any more.
        c->releaseTag(i, gen_);
        r->unreserve();
      } else {
        c->releaseTag(i, gen_);  // its resource was removed before the daemon let go
      }
      out.push_back(o);
    }
    send(rmp::make_index_rsp(last(ctx), out));
  }

  // Resolves the target, then decodes the body, and only then calls the operation. Each failure up
  // to that point goes through refuse(). Where a response object is used, ctx must be filled
  // before it is constructed.
  void one(const rmp::View& cmd, const rmp::Target& t, RMRequestContext& ctx) {
    std::uint16_t code = ctx.header.code;
    if (t.kind == rmp::kTargetManager) {
      if (code == rmp::kCmdBindRccp) bindClasses(cmd, ctx);
      else rm_trace(1, "command 0x%04x for the manager itself not served", code);
      return;
    }
    // A class target holds the class id itself; any other value is read as a resource tag, whose
    // class part is used. An unknown kind is thus refused below only if its class is found, and as
    // an unknown class otherwise.
    std::uint16_t cid = t.kind == rmp::kTargetClass ? static_cast<std::uint16_t>(t.value) : rmp::tag_class(t.value);
    RMRccp* c = classById(cid);
    if (!c) return refuse(cmd, ctx, RM_CERR_CLASS_UNKNOWN);
    ctx.rccp = c;
    c->loadResources();
    RMRcp* r = nullptr;
    if (t.kind == rmp::kTargetResource) {
      r = c->reserveByTag(rmp::tag_index(t.value), gen_);
      if (!r) return refuse(cmd, ctx, RM_CERR_NO_RESOURCE);
      // Tells run() to drop the reservation after this command, including on the refusals further
      // down.
      ctx.rcp = r;
    } else if (t.kind != rmp::kTargetClass) {
      return refuse(cmd, ctx, RM_CERR_BAD_VALUE);
    }
    switch (code) {
      case rmp::kCmdBindRcp: return bindResources(cmd, ctx, c);
      case rmp::kCmdUnbindRcp: return unbindResources(cmd, ctx, c);
      case rmp::kCmdEnumRsrc: case rmp::kCmdEnumSelectRsrc: {
        std::string sel;
        if (!rmp::read_enumerate(cmd, &sel)) return refuse(cmd, ctx, RM_CERR_BAD_VALUE);
        RMEnumResourcesResponse rsp(ctx);
        // The operation runs inside serve(), so an exception from a class's own code ends as this
        // command's error and does not leave the dispatcher.
        serve(rsp, [&] {
          if (code == rmp::kCmdEnumRsrc) c->enumerateResources(&rsp);
          else c->enumerateSelectResources(&rsp, sel.data());
        });
        return;
      }
      case rmp::kCmdValidateHandles: {
        if (!rmp::read_validate_handles(cmd, &ctx.handles)) return refuse(cmd, ctx, RM_CERR_BAD_VALUE);
        RMValidateResourceHandlesResponse rsp(ctx);
        serve(rsp, [&] {
          c->validateResourceHandles(&rsp, ctx.handles.data(), static_cast<unsigned>(ctx.handles.size()));
        });
        return;
      }
      case rmp::kCmdDefineRsrc: {
        rmp::DefineCmd d;
        // vals and opt are declared before the response, so they are destroyed after it; the
        // pointers handed to defineResource() stay valid for as long as the response exists.
        Decoded vals;
        DecodedArg opt;
        if (!rmp::read_define(cmd, &d) || !decode_values(d.values, d.area, &vals) || !decode_arg(d.arg, d.area, &opt))
          return refuse(cmd, ctx, RM_CERR_BAD_VALUE);
        RMDefineResourceResponse rsp(ctx);
        serve(rsp, [&] {
          // A node id other than 0 means the operation belongs to that node: the target is
          // answered with a redirect and the operation is not called here. With 0 it is served
          // locally. The same test precedes the other operations that can be moved.
          if (std::uint64_t node = c->getTargetNodeId(RM_CLASS_OP_DEFINE)) return rsp.RedirectResponse(node);
          c->defineResource(&rsp, opt.sd(), vals.v.data(), static_cast<unsigned>(vals.v.size()));
        });
        return;
      }
      case rmp::kCmdUndefineRsrc: {
        rmp::UndefineCmd u;
        DecodedArg opt;
        if (!rmp::read_undefine(cmd, &u) || !decode_arg(u.arg, u.area, &opt)) return refuse(cmd, ctx, RM_CERR_BAD_VALUE);
        // One command carries one handle, so the operation below gets a count of 1.
        ctx.handles.push_back(u.handle);
        RMUndefineResourcesResponse rsp(ctx);
        serve(rsp, [&] {
          if (std::uint64_t node = c->getTargetNodeId(RM_CLASS_OP_UNDEFINE)) return rsp.RedirectResponse(node);
          c->undefineResources(&rsp, opt.sd(), &u.handle, 1);
        });
        return;
      }
      case rmp::kCmdRefreshConfig: {
        RMSimpleResponse rsp(ctx);
        serve(rsp, [&] {
          if (std::uint64_t node = c->getTargetNodeId(RM_CLASS_OP_REFRESH)) return rsp.RedirectResponse(node);
          c->refreshConfig(&rsp);
        });
        return;
      }
      case rmp::kCmdInvokeAction: {
        rmp::ActionCmd a;
        DecodedArg in;
        if (!rmp::read_action(cmd, &a) || !decode_arg(a.input, a.area, &in)) return refuse(cmd, ctx, RM_CERR_BAD_VALUE);
        RMActionResponse rsp(ctx);
        serve(rsp, [&] {
          // r is set only for a resource target; with a class target the same command code goes to
          // the class's version of the operation. The cases below choose in the same way.
          if (r) {
            if (std::uint64_t node = r->getTargetNodeId(RM_RSRC_OP_INVOKE_ACTION)) return rsp.RedirectResponse(node);
            r->invokeAction(&rsp, a.action_id, in.sd());
          } else {
            if (std::uint64_t node = c->getTargetNodeId(RM_CLASS_OP_INVOKE_ACTION)) return rsp.RedirectResponse(node);
            c->invokeClassAction(&rsp, a.action_id, in.sd());
          }
        });
        return;
      }
      case rmp::kCmdGetAttrValue: case rmp::kCmdEnablePattrNot: {
        if (!rmp::read_id_list(cmd, &ctx.ids)) return refuse(cmd, ctx, RM_CERR_BAD_VALUE);
        RMAttributeValueResponse rsp(ctx);
        // The operation takes a pointer to non-const ids, so it works on a copy and ctx.ids stays
        // as the daemon sent it.
        auto ids = ctx.ids;
        unsigned n = static_cast<unsigned>(ids.size());
        serve(rsp, [&] {
          if (code == rmp::kCmdGetAttrValue) {
            if (r) r->getAttributeValues(&rsp, ids.data(), n);
            else c->getClassAttributeValues(&rsp, ids.data(), n);
          } else if (r) {
            // Only the resource form of enabling can be redirected; reading values and the class
            // form are served here.
            if (std::uint64_t node = r->getTargetNodeId(RM_RSRC_OP_ENABLE_NOTIFY)) return rsp.RedirectResponse(node);
            r->enablePersResourceAttrsNotification(&rsp, ids.data(), n);
          } else {
            c->enablePersClassAttrsNotification(&rsp, ids.data(), n);
          }
        });
        return;
      }
      case rmp::kCmdSetAttrValue: {
        rmp::SetCmd s;
        Decoded vals;
        if (!rmp::read_set(cmd, &s) || !decode_values(s.values, s.area, &vals)) return refuse(cmd, ctx, RM_CERR_BAD_VALUE);
        // The ids are recorded even though the values are passed separately, because the answer to
        // a set is made per attribute id.
        for (auto& v : s.values) ctx.ids.push_back(v.id);
        RMAttributeIdResponse rsp(ctx);
        unsigned n = static_cast<unsigned>(vals.v.size());
        serve(rsp, [&] {
          if (r) {
            if (std::uint64_t node = r->getTargetNodeId(RM_RSRC_OP_SET_ATTRS)) return rsp.RedirectResponse(node);
            r->setAttributeValues(&rsp, vals.v.data(), n);
          } else {
            if (std::uint64_t node = c->getTargetNodeId(RM_CLASS_OP_SET_ATTRS)) return rsp.RedirectResponse(node);
            c->setClassAttributeValues(&rsp, vals.v.data(), n);
          }
        });
        return;
      }
      case rmp::kCmdDisablePattrNot: case rmp::kCmdStopMonitor: {
        // The two commands share a response type but have differently laid out bodies, hence a
        // reader for each.
        bool ok = code == rmp::kCmdStopMonitor ? rmp::read_stop_monitor(cmd, &ctx.ids) : rmp::read_id_list(cmd, &ctx.ids);
        if (!ok) return refuse(cmd, ctx, RM_CERR_BAD_VALUE);
        RMAttributeIdResponse rsp(ctx);
        auto ids = ctx.ids;
        unsigned n = static_cast<unsigned>(ids.size());
        serve(rsp, [&] {
          if (code == rmp::kCmdDisablePattrNot) {
            if (r) r->disablePersResourceAttrsNotification(&rsp, ids.data(), n);
            else c->disablePersClassAttrsNotification(&rsp, ids.data(), n);
          } else if (r) {
            r->stopMonitoringResourceAttrs(&rsp, ids.data(), n);
          } else {
            c->stopMonitoringClassAttrs(&rsp, ids.data(), n);
          }
        });
        return;
      }
      case rmp::kCmdStartMonitor: {
        std::vector<rmp::MonitorItem> items;
        if (!rmp::read_start_monitor(cmd, &items)) return refuse(cmd, ctx, RM_CERR_BAD_VALUE);
        std::vector<rm_monitoring_data> md;
        // ids and md are filled in the same order, so entry i of both is the same attribute; ids
        // serves the response and md the operation.
        for (auto& it : items) {
          ctx.ids.push_back(it.id);
          md.push_back(rm_monitoring_data{it.id, static_cast<std::int32_t>(it.interval)});
        }
        RMAttributeValueResponse rsp(ctx);
        serve(rsp, [&] {
          if (r) {
            if (std::uint64_t node = r->getTargetNodeId(RM_RSRC_OP_START_MONITOR)) return rsp.RedirectResponse(node);
            r->startMonitoringResourceAttrs(&rsp, md.data(), static_cast<unsigned>(md.size()));
          } else {
            c->startMonitoringClassAttrs(&rsp, md.data(), static_cast<unsigned>(md.size()));
          }
        });
        return;
      }
      case rmp::kCmdOnline: case rmp::kCmdOffline: case rmp::kCmdReset: {
        rmp::StateCmd s;
        DecodedArg opt;
        // These three act on a single resource, so a class target is refused before its body is
        // looked at.
        if (!r) return refuse(cmd, ctx, RM_CERR_NOT_SUPPORTED);
        if (!rmp::read_state_command(cmd, &s) || !decode_arg(s.arg, s.area, &opt))
          return refuse(cmd, ctx, RM_CERR_BAD_VALUE);
        RMSimpleResponse rsp(ctx);
        serve(rsp, [&] {
          if (code == rmp::kCmdOnline) {
            if (std::uint64_t node = r->getTargetNodeId(RM_RSRC_OP_ONLINE)) return rsp.RedirectResponse(node);
            r->online(&rsp, s.node_ids.data(), static_cast<unsigned>(s.node_ids.size()), opt.sd());
          } else if (code == rmp::kCmdOffline) {
            if (std::uint64_t node = r->getTargetNodeId(RM_RSRC_OP_OFFLINE)) return rsp.RedirectResponse(node);
            r->offline(&rsp, static_cast<rm_offline_opts>(s.options), opt.sd());
          } else {
            if (std::uint64_t node = r->getTargetNodeId(RM_RSRC_OP_RESET)) return rsp.RedirectResponse(node);
            r->reset(&rsp, opt.sd());
          }
        });
        return;
      }
      case rmp::kCmdStartMonitorMatch: {
        rmp::MatchCmd m;
        if (!rmp::read_monitor_match(cmd, &m)) return refuse(cmd, ctx, RM_CERR_BAD_VALUE);
        // Packs the sequence and the id into one number, sequence in the upper half: seq 2 and id
        // 5 give 0x200000005. The cast must come before the shift, which would otherwise be done
        // in the narrower type. Stopping builds its id in the same way, so both must change
        // together for a stop to name the set that was started.
        std::uint64_t id = static_cast<std::uint64_t>(m.seq) << 32 | m.id;
        RMEnumResourcesResponse rsp(ctx);
        serve(rsp, [&] {
          if (std::uint64_t node = c->getTargetNodeId(RM_CLASS_OP_MATCH_SET)) return rsp.RedirectResponse(node);
          c->startMonitoringMatchSet(&rsp, m.select.data(), id, m.mode);
        });
        return;
      }
      case rmp::kCmdStopMonitorMatch: {
        rmp::MatchCmd m;
        if (!rmp::read_monitor_match(cmd, &m)) return refuse(cmd, ctx, RM_CERR_BAD_VALUE);
        std::uint64_t id = static_cast<std::uint64_t>(m.seq) << 32 | m.id;
        RMSimpleResponse rsp(ctx);
        serve(rsp, [&] { c->stopMonitoringMatchSet(&rsp, id); });
        return;
      }
      default:
        // A code that refuse() does not know either, such as a class bind aimed at a class target,
        // is only traced there and gets no answer.
        return refuse(cmd, ctx, RM_CERR_NOT_SUPPORTED);
    }
  }

  RMRmcp* rmcp_;
  std::uint64_t gen_;
};

}  // namespace

// Runs to the end on the calling thread, so msg need only live for the length of the call. The
// View reads it in the sender's byte order, and a new Dispatcher per message keeps groups apart.
void rm_dispatch_group(RMRmcp* rmcp, std::uint64_t gen, const rmp::Bytes& msg, ByteOrder order) {
  rmp::View v(msg.data(), msg.size(), order);
  Dispatcher(rmcp, gen).run(v);
}

}  // namespace norq_rmf2v
