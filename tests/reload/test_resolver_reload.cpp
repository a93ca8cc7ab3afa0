// The port client library registers its user-defined field resolver with the engine while it
// loads, when the engine offers the resolver node, and withdraws it when it is unloaded: this
// executable does not link the library; it loads it, uses it, unloads it and loads it again,
// and counts the engine's free resolver slots at each step. The payloads are the same with
// the resolver registered and withdrawn.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codex_resolver.h"
#include "pc_port_cmd.h"
#include "test_port_cmd_fixtures.h"

namespace {

using pctest::Bytes;

// Distinct callback sets that fill the engine's slots.
template <int N>
uint32_t fill_encode(void *, uint32_t, uint8_t **, uint32_t *, uint32_t *) {
    return N;
}
uint32_t fill_decode(void *, const uint8_t *, uint32_t, uint32_t) {
    return 1;
}
uint32_t fill_size(const void *) {
    return 0;
}
const pc_tlv_tbl_t *no_record(const void *) {
    return nullptr;
}
const pc_tlv_tbl_t *no_contents(const uint8_t *, uint32_t) {
    return nullptr;
}
const codex_user_resolver_t kFillers[CODEX_MAX_USER_RESOLVERS] = {
    {fill_encode<1>, fill_decode, fill_size, no_record, no_contents},
    {fill_encode<2>, fill_decode, fill_size, no_record, no_contents},
    {fill_encode<3>, fill_decode, fill_size, no_record, no_contents},
    {fill_encode<4>, fill_decode, fill_size, no_record, no_contents},
    {fill_encode<5>, fill_decode, fill_size, no_record, no_contents},
    {fill_encode<6>, fill_decode, fill_size, no_record, no_contents},
    {fill_encode<7>, fill_decode, fill_size, no_record, no_contents},
    {fill_encode<8>, fill_decode, fill_size, no_record, no_contents},
};

// The engine's free resolver slots, found by filling them (and emptied again).
uint32_t free_slots() {
    uint32_t n = 0;
    while (n < CODEX_MAX_USER_RESOLVERS && codex_register_user_resolver(&kFillers[n]) == 0) {
        ++n;
    }
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(codex_unregister_user_resolver(&kFillers[i]), 0u);
    }
    return n;
}

// The library, loaded for one scope.
class Loaded {
  public:
    Loaded() : handle_(dlopen(PC_PORTCLIENT_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~Loaded() {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
    bool ok() const { return handle_ != nullptr; }
    template <typename Fn>
    Fn fn(const char *name) const {
        return reinterpret_cast<Fn>(dlsym(handle_, name));
    }

  private:
    void *handle_;
};

struct Results {
    Bytes payload, request;
};

// An interface configuration request of every command record the catalogue carries in a
// port command field, encoded and decoded by the loaded library.
Results use(const Loaded &lib) {
    using Encode = decltype(&pc_port_cmd_if_cfg_verify_struct_to_payload);
    using Decode = decltype(&pc_port_cmd_if_cfg_verify_payload_to_struct);
    const auto encode = lib.fn<Encode>("pc_port_cmd_if_cfg_verify_struct_to_payload");
    const auto decode = lib.fn<Decode>("pc_port_cmd_if_cfg_verify_payload_to_struct");
    Results r;
    if (encode == nullptr || decode == nullptr) {
        ADD_FAILURE() << "payload functions not found";
        return r;
    }
    const Bytes request = pctest::if_cfg_request(
        0x5151,
        {{1, 2, {pctest::cfg_cmd(PORT_CMD_MTU, 20, 1), pctest::cfg_cmd(PORT_CMD_MTU, 20, 9)}},
         {3, 4, {pctest::cfg_cmd(PORT_CMD_MTU, 20, 17)}}},
        {7, 8, 9});
    uint8_t *p = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(encode(request.data(), 0, &p, &len), 0u);
    if (p != nullptr) {
        r.payload.assign(p, p + len);
    }
    std::free(p);
    uint8_t *q = nullptr;
    uint32_t qlen = 0;
    EXPECT_EQ(decode(r.payload.data(), static_cast<uint32_t>(r.payload.size()), &q, &qlen), 0u);
    if (q != nullptr) {
        r.request.assign(q, q + qlen);
    }
    std::free(q);
    EXPECT_EQ(r.request, request);
    return r;
}

TEST(ResolverReload, RegisteredOnLoadWithdrawnOnUnloadSameResultsEitherWay) {
    // The node that the library looks the two functions up in.
    EXPECT_NE(dlvsym(RTLD_DEFAULT, "codex_register_user_resolver", "CODEX_RESOLVER_1"), nullptr);
    EXPECT_NE(dlvsym(RTLD_DEFAULT, "codex_unregister_user_resolver", "CODEX_RESOLVER_1"), nullptr);
    ASSERT_EQ(free_slots(), CODEX_MAX_USER_RESOLVERS);

    Results first;
    {
        Loaded lib;
        ASSERT_TRUE(lib.ok()) << dlerror();
        EXPECT_EQ(free_slots(), CODEX_MAX_USER_RESOLVERS - 1) << "registered on load";
        first = use(lib);
        ASSERT_FALSE(first.payload.empty());
    }
    EXPECT_EQ(dlopen(PC_PORTCLIENT_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "not unloaded";
    EXPECT_EQ(free_slots(), CODEX_MAX_USER_RESOLVERS) << "withdrawn on unload";

    {
        Loaded lib;
        ASSERT_TRUE(lib.ok()) << dlerror();
        EXPECT_EQ(free_slots(), CODEX_MAX_USER_RESOLVERS - 1) << "registered on reload";
        const Results again = use(lib);
        EXPECT_EQ(again.payload, first.payload);
        EXPECT_EQ(again.request, first.request);

        // Withdrawn by hand (the engine matches the callbacks): the same results without it.
        using Enc = pc_tlv_usr_encode_fn;
        using Dec = pc_tlv_usr_decode_fn;
        using Size = pc_tlv_usr_size_fn;
        const codex_user_resolver_t probe{lib.fn<Enc>("port_cmd_usrdef_struct_to_tlv"),
                                          lib.fn<Dec>("port_cmd_usrdef_tlv_to_struct"),
                                          lib.fn<Size>("port_cmd_usrdef_tlv_data_sz"), no_record,
                                          no_contents};
        ASSERT_EQ(codex_unregister_user_resolver(&probe), 0u);
        EXPECT_EQ(free_slots(), CODEX_MAX_USER_RESOLVERS);
        const Results without = use(lib);
        EXPECT_EQ(without.payload, first.payload);
        EXPECT_EQ(without.request, first.request);
        EXPECT_EQ(codex_unregister_user_resolver(&probe), CODEX_RESOLVER_E_NOT_FOUND);
    }
    EXPECT_EQ(free_slots(), CODEX_MAX_USER_RESOLVERS);
}

}  // namespace
