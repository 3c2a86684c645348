// Montgomery multiplication of sixteen-limb (1024-bit) numbers with MULX and
// the carry chains of ADCX and ADOX: the RSA public-key operation of 1024-bit
// keys, and the private one of 2048-bit keys (on their 1024-bit primes),
// spend nearly all their time here.
//
//   void ha_mont_mul16_adx(uint64_t r[16], const uint64_t a[16], const uint64_t b[16],
//                          const uint64_t m[16], uint64_t minv)
//
// r = a * b / 2^1024 mod m, for a * b < m * 2^1024, m odd, minv = -1/m mod
// 2^64; limbs little-endian. Sixteen limbs do not fit in the registers as
// the eight-limb kernel's (rsa_mont8_adx.S) do: the accumulator t lives on
// the stack, and each row works on a window of it that moves up one limb
// per row. One row per limb of b: t += a * b[i], then t += q * m with
// q = t[0] * minv, which clears t[0]. In each pass a limb of the window is
// loaded, gets the low half of its product on the CF chain and the high
// half of the one before on the OF chain, and is stored back. r is written
// last, so it may alias a or b. The same instructions run whatever the
// values: the final subtraction of m is chosen by CMOV, and t is wiped
// before the return.
//
// Registers: rsi a, rcx m, r9 b (a limb further each row), r8 minv, rbx the
// window, rdx the MULX multiplier, r10 low halves, r11 and r12 high halves
// in turn, r13 zero, r14 the rows left, rax the limb in hand, rdi r.

        .intel_syntax noprefix
        .text

// Limb j of the window: t[j] += low(src[j] * rdx) + hin; hout = high.
.macro LIMB src, j, hin, hout
        mulx    \hout, r10, [\src + 8 * \j]
        mov     rax, [rbx + 8 * \j]
        adcx    rax, r10
        adox    rax, \hin
        mov     [rbx + 8 * \j], rax
.endm

// The window t[0..17] += src * rdx, the flags clear and r13 zero on entry.
.macro PASS src
        LIMB    \src, 0, r13, r11
        LIMB    \src, 1, r11, r12
        LIMB    \src, 2, r12, r11
        LIMB    \src, 3, r11, r12
        LIMB    \src, 4, r12, r11
        LIMB    \src, 5, r11, r12
        LIMB    \src, 6, r12, r11
        LIMB    \src, 7, r11, r12
        LIMB    \src, 8, r12, r11
        LIMB    \src, 9, r11, r12
        LIMB    \src, 10, r12, r11
        LIMB    \src, 11, r11, r12
        LIMB    \src, 12, r12, r11
        LIMB    \src, 13, r11, r12
        LIMB    \src, 14, r12, r11
        LIMB    \src, 15, r11, r12
        mov     rax, [rbx + 128]
        adcx    rax, r13
        adox    rax, r12
        mov     [rbx + 128], rax
        mov     eax, 0
        adcx    rax, r13
        adox    rax, r13
        add     [rbx + 136], rax
.endm

// t: 33 limbs, the last row's window ends at t[32].
        .set    TLIMBS, 33

        .globl  ha_mont_mul16_adx
        .type   ha_mont_mul16_adx, @function
        .p2align 4
ha_mont_mul16_adx:
        .cfi_startproc
        push    rbx
        .cfi_adjust_cfa_offset 8
        push    r12
        .cfi_adjust_cfa_offset 8
        push    r13
        .cfi_adjust_cfa_offset 8
        push    r14
        .cfi_adjust_cfa_offset 8
        sub     rsp, 8 * TLIMBS + 8
        .cfi_adjust_cfa_offset 8 * TLIMBS + 8
        mov     r9, rdx
        xor     r13d, r13d
        mov     rbx, rsp
        .rept   TLIMBS
        mov     [rbx], r13
        add     rbx, 8
        .endr
        mov     rbx, rsp
        mov     r14d, 16
1:
        mov     rdx, [r9]
        xor     r13d, r13d
        PASS    rsi
        mov     rdx, [rbx]
        imul    rdx, r8
        xor     r13d, r13d
        PASS    rcx
        add     rbx, 8
        add     r9, 8
        dec     r14d
        jnz     1b
        // rbx is t + 16: the result below 2m in t[16..32]; r = it - m, or
        // it when that borrows.
        mov     rax, [rbx]
        sub     rax, [rcx]
        mov     [rdi], rax
        mov     rax, [rbx + 8]
        sbb     rax, [rcx + 8]
        mov     [rdi + 8], rax
        mov     rax, [rbx + 16]
        sbb     rax, [rcx + 16]
        mov     [rdi + 16], rax
        mov     rax, [rbx + 24]
        sbb     rax, [rcx + 24]
        mov     [rdi + 24], rax
        mov     rax, [rbx + 32]
        sbb     rax, [rcx + 32]
        mov     [rdi + 32], rax
        mov     rax, [rbx + 40]
        sbb     rax, [rcx + 40]
        mov     [rdi + 40], rax
        mov     rax, [rbx + 48]
        sbb     rax, [rcx + 48]
        mov     [rdi + 48], rax
        mov     rax, [rbx + 56]
        sbb     rax, [rcx + 56]
        mov     [rdi + 56], rax
        mov     rax, [rbx + 64]
        sbb     rax, [rcx + 64]
        mov     [rdi + 64], rax
        mov     rax, [rbx + 72]
        sbb     rax, [rcx + 72]
        mov     [rdi + 72], rax
        mov     rax, [rbx + 80]
        sbb     rax, [rcx + 80]
        mov     [rdi + 80], rax
        mov     rax, [rbx + 88]
        sbb     rax, [rcx + 88]
        mov     [rdi + 88], rax
        mov     rax, [rbx + 96]
        sbb     rax, [rcx + 96]
        mov     [rdi + 96], rax
        mov     rax, [rbx + 104]
        sbb     rax, [rcx + 104]
        mov     [rdi + 104], rax
        mov     rax, [rbx + 112]
        sbb     rax, [rcx + 112]
        mov     [rdi + 112], rax
        mov     rax, [rbx + 120]
        sbb     rax, [rcx + 120]
        mov     [rdi + 120], rax
        mov     rax, [rbx + 128]
        sbb     rax, 0
        mov     rax, [rdi + 0]
        cmovc   rax, [rbx + 0]
        mov     [rdi + 0], rax
        mov     rax, [rdi + 8]
        cmovc   rax, [rbx + 8]
        mov     [rdi + 8], rax
        mov     rax, [rdi + 16]
        cmovc   rax, [rbx + 16]
        mov     [rdi + 16], rax
        mov     rax, [rdi + 24]
        cmovc   rax, [rbx + 24]
        mov     [rdi + 24], rax
        mov     rax, [rdi + 32]
        cmovc   rax, [rbx + 32]
        mov     [rdi + 32], rax
        mov     rax, [rdi + 40]
        cmovc   rax, [rbx + 40]
        mov     [rdi + 40], rax
        mov     rax, [rdi + 48]
        cmovc   rax, [rbx + 48]
        mov     [rdi + 48], rax
        mov     rax, [rdi + 56]
        cmovc   rax, [rbx + 56]
        mov     [rdi + 56], rax
        mov     rax, [rdi + 64]
        cmovc   rax, [rbx + 64]
        mov     [rdi + 64], rax
        mov     rax, [rdi + 72]
        cmovc   rax, [rbx + 72]
        mov     [rdi + 72], rax
        mov     rax, [rdi + 80]
        cmovc   rax, [rbx + 80]
        mov     [rdi + 80], rax
        mov     rax, [rdi + 88]
        cmovc   rax, [rbx + 88]
        mov     [rdi + 88], rax
        mov     rax, [rdi + 96]
        cmovc   rax, [rbx + 96]
        mov     [rdi + 96], rax
        mov     rax, [rdi + 104]
        cmovc   rax, [rbx + 104]
        mov     [rdi + 104], rax
        mov     rax, [rdi + 112]
        cmovc   rax, [rbx + 112]
        mov     [rdi + 112], rax
        mov     rax, [rdi + 120]
        cmovc   rax, [rbx + 120]
        mov     [rdi + 120], rax
        mov     rbx, rsp
        .rept   TLIMBS
        mov     [rbx], r13
        add     rbx, 8
        .endr
        add     rsp, 8 * TLIMBS + 8
        .cfi_adjust_cfa_offset -(8 * TLIMBS + 8)
        pop     r14
        .cfi_adjust_cfa_offset -8
        pop     r13
        .cfi_adjust_cfa_offset -8
        pop     r12
        .cfi_adjust_cfa_offset -8
        pop     rbx
        .cfi_adjust_cfa_offset -8
        ret
        .cfi_endproc
        .size   ha_mont_mul16_adx, . - ha_mont_mul16_adx

        .section .note.GNU-stack, "", @progbits
