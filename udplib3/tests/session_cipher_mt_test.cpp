/*
 * Eight threads encode and decode through one ChaCha object and one AES object at once, and each
 * round trip that fails to give back its own text is counted in bad.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "udplib3/session_cipher.h"

// One cipher object is shared by a connection's sending and receiving
// threads; each message must still come out whole.
TEST(SessionCipherMt, ConcurrentMessagesOnOneObjectStayIntact)
{
    CChaChaUtil chacha;
    CAesUtil aes;
    const std::string key = "0123456789abcdefghijklmnopqrstuv";
    ASSERT_TRUE(chacha.Init(key));
    ASSERT_TRUE(aes.Init(key));
    std::atomic<int> bad{0};
    auto worker = [&](CSessionCipherBase* c, char fill) {
        std::string msg(200, fill);
        unsigned char enc[256], dec[256];
        for (int i = 0; i < 200; ++i) {
            int n = c->Encode(reinterpret_cast<const unsigned char*>(msg.data()), 200, enc);
            int m = c->Decode(enc, n, dec);
            // The length is checked first, so dec is read only after a full 200 bytes were
            // decoded.
            if (m != 200 || std::string(reinterpret_cast<char*>(dec), 200) != msg) ++bad;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread has its own letter, so bytes leaking between threads show up as a mismatch.
        threads.emplace_back(worker, &chacha, static_cast<char>('a' + t));
        threads.emplace_back(worker, &aes, static_cast<char>('A' + t));
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
}
